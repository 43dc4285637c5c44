#include "platform/foundation/console.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/foundation/process.h"

namespace platform {

namespace {
std::mutex gConsoleMutex;
std::atomic<bool> gClosed{false};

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
  if (gClosed) return;
  std::string whole(line);
  whole += '\n';
  errno = 0;
  if (std::fwrite(whole.data(), 1, whole.size(), stdout) != whole.size() || std::fflush(stdout) != 0) {
    if (errno == EPIPE) gClosed = true;
    std::clearerr(stdout);
  }
}

bool consoleClosed() {
  if (!gClosed && readerGone()) gClosed = true;
  return gClosed;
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
