#include "platform/foundation/console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/process.h"

namespace platform {

namespace {
using SteadyClock = std::chrono::steady_clock;

// How long a line may still wait for its reader once the program is interrupted.
constexpr auto kInterruptGrace = std::chrono::milliseconds(500);
// How often a waiting write looks whether an interrupt has come.
constexpr int kWaitSliceMilliseconds = 50;

std::mutex gConsoleMutex;
std::mutex gErrorMutex;  // standard error's lines wait for no line of standard output
std::atomic<bool> gClosed{false};
std::atomic<int> gWriteError{0};  // errno of the first failed write other than EPIPE
bool gFinished = false;           // under gConsoleMutex: standard output is closed for good
// SteadyClock::rep of the time past which a write waits no longer; 0: no interrupt yet.
std::atomic<SteadyClock::rep> gGiveUpAt{0};

// Keeps the first loss only: what came after it follows from it.
void lost(int error) {
  if (gClosed || gWriteError) return;
  if (error == EPIPE)
    gClosed = true;
  else
    gWriteError = error ? error : EIO;  // stdio's error flag without a reason
}

// A pipe whose reader has gone reports an error, a socket or terminal that has gone a hang-up;
// a file reports neither.
bool readerGone() {
  pollfd out{STDOUT_FILENO, 0, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

// How long the next wait for the stream may take: a slice, or what is left of the grace after an
// interrupt; -1 once the grace is over.
int waitMilliseconds() {
  const SteadyClock::rep giveUpAt = gGiveUpAt;
  if (!giveUpAt) return kWaitSliceMilliseconds;
  const auto left = SteadyClock::time_point(SteadyClock::duration(giveUpAt)) - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return -1;
  return static_cast<int>(std::min<long long>(
      kWaitSliceMilliseconds, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

// Writes the whole of `bytes` to the descriptor; false with errno set when a write fails, or with
// EAGAIN when the reader has not taken it by the end of an interrupt's grace. Waits in poll, never
// in a write that an interrupt could not cut short: a write of at most PIPE_BUF bytes to a pipe
// that has room does not block.
bool writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd stream{fd, POLLOUT, 0};
    const int wait = waitMilliseconds();
    const int ready = ::poll(&stream, 1, std::max(wait, 0));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      if (wait < 0) {
        errno = EAGAIN;
        return false;
      }
      continue;
    }
    // ready, or an error or a hang-up that the write names
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;  // a stream left non-blocking waits in poll
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

void console(std::string_view line) {
  auto* p = Process::currentOrNull();
  if (p && p->observer()) p->observer()->consoleLine(line);
  if (p && !p->echoConsole()) return;
  std::lock_guard lock(gConsoleMutex);
  // after a failure, lines written later would only leave gaps behind
  if (gClosed || gWriteError || gFinished) return;
  std::string whole(line);
  whole += '\n';
  if (!writeWhole(STDOUT_FILENO, whole)) lost(errno);
}

void consoleError(std::string_view line) {
  std::lock_guard lock(gErrorMutex);
  std::string whole(line);
  whole += '\n';
  (void)writeWhole(STDERR_FILENO, whole);  // nowhere left to say that it failed
}

void interruptConsole() {
  const auto giveUpAt = (SteadyClock::now() + kInterruptGrace).time_since_epoch().count();
  SteadyClock::rep none = 0;
  gGiveUpAt.compare_exchange_strong(none, giveUpAt);
}

bool consoleClosed() {
  if (!gClosed && readerGone()) gClosed = true;
  return gClosed;
}

std::optional<std::string> consoleWriteFailure() {
  const int error = gWriteError;
  if (!error) return std::nullopt;
  return std::strerror(error);
}

int reportConsoleLoss(std::string_view program) {
  if (const auto why = consoleWriteFailure()) {
    consoleError(std::string(program) + ": cannot write standard output: " + *why);
    return 1;
  }
  if (consoleClosed()) {
    consoleError(std::string(program) + ": standard output closed");
    return 141;  // as if SIGPIPE had ended it
  }
  return 0;
}

int closeConsole(std::string_view program) {
  {
    std::lock_guard lock(gConsoleMutex);
    if (!gFinished) {
      gFinished = true;
      errno = 0;
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) lost(errno);
      errno = 0;
      if (std::fclose(stdout) != 0) lost(errno);
    }
  }
  return reportConsoleLoss(program);
}

bool openStandardStreams(std::string_view program) {
  // a reader that has gone, or a file at its size limit, fails the write instead of ending the
  // program: it says what was lost and leaves nothing of its own behind
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const bool outputOpen = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
  for (int fd = ::open("/dev/null", O_RDWR); fd >= 0; fd = ::open("/dev/null", O_RDWR)) {
    if (fd > STDERR_FILENO) {
      ::close(fd);
      break;
    }
  }
  if (!outputOpen)
    std::fprintf(stderr, "%.*s: cannot write standard output: %s\n", static_cast<int>(program.size()),
                 program.data(), std::strerror(EBADF));
  return outputOpen;
}

void fatalError(std::string_view message) {
  // no lock: a line of either stream that waits for its reader must not hold the message back
  const std::string whole = "Fatal error: " + std::string(message) + "\n";
  (void)!::write(STDERR_FILENO, whole.data(), whole.size());
  std::abort();
}

}  // namespace platform
