/*
 * Runs delayed actions on one worker thread, started by the first scheduled action, from a
 * multimap ordered by due time. The thread sleeps on the condition variable until the earliest
 * action is due or the set changes. A Schedule holds only a weak pointer, so actions scheduled
 * after the timers end are dropped. The destructor marks the state as ending and takes the pending
 * actions out under the lock. It then wakes and joins the thread, and lets the dropped actions be
 * destroyed only after that.
 */
#include "platform/testing/reply_timers.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::testing {

using Steady = std::chrono::steady_clock;

struct ReplyTimers::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::multimap<Steady::time_point, std::function<void()>> due;  // equal times keep their order
  bool ending = false;
  std::thread thread;

  void after(std::chrono::milliseconds delay, std::function<void()> action) {
    {
      std::lock_guard lock(mutex);
      // Once the state is ending, nothing is queued, and no thread starts after the destructor's
      // join.
      if (ending) return;
      due.emplace(Steady::now() + delay, std::move(action));
      if (!thread.joinable()) thread = std::thread([this] { run(); });
    }
    // Wakes run() so that a new, earlier deadline is seen: an action due in 50 ms, added while it
    // waits for one due in an hour.
    changed.notify_all();
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!ending) {
      if (due.empty()) {
        changed.wait(lock);
        continue;
      }
      const auto first = due.begin();
      if (first->first > Steady::now()) {
        // Loops after waking, because the wait may end early or a newer, earlier entry may now be
        // first.
        changed.wait_until(lock, first->first);
        continue;
      }
      auto action = std::move(first->second);
      due.erase(first);
      // The lock is released while the action runs, because an action may call after() again, as a
      // delayed reply's `later` does.
      lock.unlock();
      action();
      action = nullptr;  // what it holds (a responder) goes outside the lock too
      lock.lock();
    }
  }
};

ReplyTimers::ReplyTimers() : state_(std::make_shared<State>()) {}

ReplyTimers::~ReplyTimers() {
  decltype(State::due) dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
    dropped.swap(state_->due);
  }
  state_->changed.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

void ReplyTimers::Schedule::after(std::chrono::milliseconds delay, std::function<void()> action) const {
  // The lock fails once the ReplyTimers is gone, so the action is discarded.
  if (const auto state = state_.lock()) state->after(delay, std::move(action));
}

ReplyTimers::Schedule ReplyTimers::schedule() const {
  Schedule schedule;
  schedule.state_ = state_;
  return schedule;
}

https_server::Reply ReplyTimers::delayed(https_server::Reply reply, std::chrono::milliseconds delay) const {
  https_server::Reply held;
  // a reply kept past its timers (a test's scripted one) finds them gone, and never comes
  held.later = [schedule = schedule(), reply = std::move(reply), delay](const https_server::Responder& responder) {
    schedule.after(delay, [reply, responder] {
      // A delayed reply with its own `later` (streamed, for example) starts it only when the delay
      // is up.
      if (reply.later) return reply.later(responder);
      responder.reply(reply);
    });
  };
  return held;
}

}  // namespace platform::testing
