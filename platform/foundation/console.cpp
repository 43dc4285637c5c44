#include "platform/foundation/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/process.h"

namespace platform {

namespace {
std::mutex gConsoleMutex;
std::atomic<bool> gClosed{false};
std::atomic<int> gWriteError{0};  // errno of the first failed write other than EPIPE
bool gFinished = false;           // under gConsoleMutex: standard output is closed for good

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
  errno = 0;
  if (std::fwrite(whole.data(), 1, whole.size(), stdout) != whole.size() || std::fflush(stdout) != 0) {
    lost(errno);
    std::clearerr(stdout);
  }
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
  const auto p = static_cast<int>(program.size());
  if (const auto why = consoleWriteFailure()) {
    std::fprintf(stderr, "%.*s: cannot write standard output: %s\n", p, program.data(), why->c_str());
    return 1;
  }
  if (consoleClosed()) {
    std::fprintf(stderr, "%.*s: standard output closed\n", p, program.data());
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
  const bool outputOpen = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
  for (int fd = ::open("/dev/null", O_RDWR); fd >= 0; fd = ::open("/dev/null", O_RDWR)) {
    if (fd > STDERR_FILENO) {
      ::close(fd);
      break;
    }
  }
  if (!outputOpen)
    std::fprintf(stderr, "%.*s: cannot write to standard output: %s\n", static_cast<int>(program.size()),
                 program.data(), std::strerror(EBADF));
  return outputOpen;
}

void fatalError(std::string_view message) {
  {
    std::lock_guard lock(gConsoleMutex);
    std::string whole = "Fatal error: " + std::string(message) + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
  }
  std::abort();
}

}  // namespace platform
