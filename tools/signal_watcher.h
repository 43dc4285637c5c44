#pragma once

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane_tools {

// Waits for SIGINT and SIGTERM on a thread of its own, for both programs. Made first in main,
// before any other thread: it blocks them on the calling thread, and every thread made after it
// inherits that, so the first interrupt is seen however far the program has come. It blocks
// SIGCONT too, and reads the running clock at each tick, so that time the process spends stopped
// (Ctrl-Z, SIGSTOP) does not count against its deadlines (see platform::RunningClock).
//
// The first signal tells the console to wait no longer for a reader that does not read
// (platform::interruptConsole), then wakes wait() and calls the handler. A second one, or one after
// close(), ends the program at once with 128 + the signal. With Output::watched, standard output
// that has lost its reader, or that a line could not be written to, counts as a first SIGPIPE
// (platform::consoleWriteFailure tells which), noticed within a tenth of a second (the program
// ignores the signal itself: see platform::openStandardStreams).
class SignalWatcher {
 public:
  enum class Output { ignored, watched };

  // platform::ThreadStartError when its thread cannot start.
  explicit SignalWatcher(Output output);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  int received() const { return received_.load(); }
  // Until the first signal.
  void wait();
  // Called on the watcher's thread at the first signal; when one came before, at once, on the
  // caller's thread.
  void setHandler(std::function<void()> handler);
  // Drops the handler: what it reached is going away.
  void close();

 private:
  void watch();

  const Output output_;
  sigset_t signals_;
  std::atomic<bool> done_{false};
  std::atomic<int> received_{0};
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool closed_ = false;
  std::function<void()> handler_;
  std::thread thread_;
};

}  // namespace orvane_tools
