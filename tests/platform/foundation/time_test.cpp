#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/foundation/time.h"
#include "platform/testing/child.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// A process that blocks SIGCONT, as the programs do, stopped for a second while it reads the
// running clock: the second is not counted, and no reading goes back.
TEST(RunningClock, TimeStoppedIsNotCounted) {
  const std::string said = testing::runInChild([] {
    sigset_t continued;
    sigemptyset(&continued);
    sigaddset(&continued, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &continued, nullptr);
    const pid_t self = ::getpid();
    const pid_t stopper = ::fork();
    if (stopper == 0) {
      ::usleep(200'000);
      ::kill(self, SIGSTOP);
      ::usleep(1'000'000);
      ::kill(self, SIGCONT);
      ::_exit(0);
    }
    const auto steadyStart = std::chrono::steady_clock::now();
    const auto runningStart = RunningClock::now();
    auto last = runningStart;
    while (std::chrono::steady_clock::now() - steadyStart < 2s) {
      const auto now = RunningClock::now();
      if (now < last) return std::string("the running clock went back");
      last = now;
      std::this_thread::sleep_for(10ms);
    }
    ::waitpid(stopper, nullptr, 0);
    const auto steady = std::chrono::steady_clock::now() - steadyStart;
    const auto running = RunningClock::now() - runningStart;
    // the stop's second and more, but not the time it ran
    if (steady - running < 900ms || running < 300ms)
      return "ran " + std::to_string(std::chrono::duration<double>(running).count()) + " s of " +
             std::to_string(std::chrono::duration<double>(steady).count()) + " s";
    return std::string("ok");
  });
  EXPECT_EQ(said, "ok");
}

}  // namespace
}  // namespace platform
