#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/https_server/message.h"

namespace platform::testing {

// Timers of the test side, on a thread of their own (started with the first), for replies that
// tests give later (see https_server::Responder): held back, in pieces apart, or never. The server
// never waits on them: its stop cuts such replies short at once, and what comes for them later
// goes nowhere. Their end drops what is still to come.
class ReplyTimers {
 public:
  ReplyTimers();
  ~ReplyTimers();
  ReplyTimers(const ReplyTimers&) = delete;
  ReplyTimers& operator=(const ReplyTimers&) = delete;

  struct State;

  // What a reply made here keeps of the timers: it does nothing once they have ended.
  class Schedule {
   public:
    // Runs `action` on the timers' thread once `delay` has passed (actions due at once run in the
    // order given); never once the timers have ended.
    void after(std::chrono::milliseconds delay, std::function<void()> action) const;

   private:
    friend class ReplyTimers;
    std::weak_ptr<State> state_;
  };
  Schedule schedule() const;

  // `reply` (one given later too), held back `delay` before any of it goes out; a reply given
  // after the timers have ended never comes.
  https_server::Reply delayed(https_server::Reply reply, std::chrono::milliseconds delay) const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::testing
