#include "tools/signal_watcher.h"

#include <pthread.h>
#include <unistd.h>

#include <ctime>

#include "platform/foundation/console.h"
#include "platform/foundation/threads.h"
#include "platform/foundation/time.h"

namespace orvane_tools {

SignalWatcher::SignalWatcher(Output output) : output_(output) {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  sigset_t blocked = signals_;
  // left pending for the running clock to take: a continue is not an interrupt
  sigaddset(&blocked, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  thread_ = platform::startThread("the signal watcher", [this] { watch(); });
}

SignalWatcher::~SignalWatcher() {
  done_ = true;
  thread_.join();
}

void SignalWatcher::wait() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return received_ != 0; });
}

void SignalWatcher::setHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  if (handler_ && received_) handler_();
}

void SignalWatcher::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  handler_ = nullptr;
}

void SignalWatcher::watch() {
  const timespec tick{0, 100'000'000};
  while (!done_) {
    const int signal = sigtimedwait(&signals_, nullptr, &tick);
    (void)platform::RunningClock::now();  // the time a stop began is the last reading before it
    std::lock_guard lock(mutex_);
    int first = 0;
    if (signal > 0) {
      // the user asked twice, or the program is already ending: no more waiting
      if (received_ || closed_) ::_exit(128 + signal);
      first = signal;
      // a reader that has stopped reading must not keep the program from ending
      platform::interruptConsole();
    } else if (output_ == Output::watched && !received_ && !closed_ &&
               (platform::consoleClosed() || platform::consoleWriteFailure())) {
      first = SIGPIPE;
    }
    if (!first) continue;
    received_ = first;
    arrived_.notify_all();
    if (handler_) handler_();
  }
}

}  // namespace orvane_tools
