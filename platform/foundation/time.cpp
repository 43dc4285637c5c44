#include "platform/foundation/time.h"

#include <signal.h>

#include <cmath>
#include <mutex>

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

std::atomic<Steady::rep> gStopped{0};   // time spent stopped, as far as seen
std::atomic<Steady::rep> gLastRead{0};  // the latest steady reading of the running clock
std::mutex gContinueMutex;

bool continuePending() {
  sigset_t pending;
  return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGCONT) == 1;
}

}  // namespace

RunningClock::time_point RunningClock::now() noexcept {
  bool lookForContinue = true;
  for (;;) {
    const Steady::rep stopped = gStopped.load();
    const Steady::rep steady = Steady::now().time_since_epoch().count();
    // pending from the moment the process was continued, before any of its threads ran again, so
    // no reading sees the stop as time that passed; counted before it is taken, so that no other
    // reading finds it neither pending nor counted
    if (lookForContinue && continuePending()) {
      std::lock_guard lock(gContinueMutex);
      if (continuePending()) {
        const Steady::rep last = gLastRead.load();
        const Steady::rep gap = last && steady > last ? steady - last : 0;
        gStopped += gap;
        sigset_t continued;
        sigemptyset(&continued);
        sigaddset(&continued, SIGCONT);
        const timespec none{0, 0};
        if (::sigtimedwait(&continued, nullptr, &none) != SIGCONT) {
          gStopped -= gap;
          lookForContinue = false;
        }
      }
      continue;
    }
    // another reading counted a stop meanwhile: this one may straddle it
    if (gStopped.load() != stopped) continue;
    Steady::rep last = gLastRead.load();
    while (steady > last && !gLastRead.compare_exchange_weak(last, steady)) {
    }
    return time_point(duration(steady - stopped));
  }
}

Duration seconds(double s) { return Duration(std::llround(s * 1e6)); }

double toSeconds(Duration d) { return static_cast<double>(d.count()) / 1e6; }

double timeIntervalBetween(Date a, Date b) { return toSeconds(a - b); }

RealClock::RealClock() : start_(RunningClock::now()) {}

Duration RealClock::now() const { return std::chrono::duration_cast<Duration>(RunningClock::now() - start_); }

Date RealClock::wallNow() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

VirtualClock::VirtualClock(Date wallStart) : wallOffset_(wallStart.time_since_epoch().count()) {}

Date VirtualClock::wallNow() const { return Date(Duration(wallOffset_.load() + now_.load())); }

void VirtualClock::advanceTo(Duration t) {
  std::int64_t cur = now_.load();
  while (t.count() > cur && !now_.compare_exchange_weak(cur, t.count())) {
  }
}

void VirtualClock::setWallTime(Date d) { wallOffset_.store(d.time_since_epoch().count() - now_.load()); }

}  // namespace platform
