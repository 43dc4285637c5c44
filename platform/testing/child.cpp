/*
 * Test helpers for process-wide conditions. runInChild forks, lets the child write the body's
 * string into a pipe, and has the parent read to end-of-file, then reap the child. Any exit other
 * than a normal one with code 0 yields a message with the raw wait status and whatever output
 * arrived. NoFreeDescriptors lowers the soft descriptor limit and opens /dev/null until open
 * fails, holding every descriptor it got.
 */
#include "platform/testing/child.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

namespace platform::testing {

std::string runInChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  // close-on-exec: a program the body runs must not hold the pipe open past the child
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return "cannot fork";
  }
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("threw: ") + e.what();
    }
    // Partial writes resume where they stopped and EINTR retries; any other failure exits with
    // code 2, which the parent reports as not ending well.
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(pipeFds[1], out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(2);
      done += static_cast<std::size_t>(n);
    }
    // no exit handlers: they belong to the test process
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buf[4096];
  // End-of-file arrives only once every write end is closed, which is why the parent closes its
  // own copy first.
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  pid_t waited;
  // The wait is retried when a signal interrupts it.
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child did not end well (status " + std::to_string(status) + "): " + out;
  return out;
}

NoFreeDescriptors::NoFreeDescriptors() {
  // low enough to fill at once, whatever the limit was
  constexpr rlim_t kLimit = 256;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // The limit is only ever lowered: a soft limit of 1024 becomes 256, while one of 64 stays 64.
  if (limit.rlim_cur > kLimit) {
    limit.rlim_cur = kLimit;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The loop ends at the first failed open, normally EMFILE once every number below the limit is
    // held.
    if (fd < 0) break;
    held_.push_back(fd);
  }
}

void NoFreeDescriptors::release() { release(held_.size()); }

void NoFreeDescriptors::release(std::size_t count) {
  // This stops early when fewer descriptors are held than were asked for.
  for (; count > 0 && !held_.empty(); --count) {
    ::close(held_.back());
    held_.pop_back();
  }
}

}  // namespace platform::testing
