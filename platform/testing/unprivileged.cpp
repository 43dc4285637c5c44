/*
 * Runs `body` in a child process, first switching to kUnprivilegedUser when that child runs as
 * root.
 */
#include "platform/testing/unprivileged.h"

#include <grp.h>
#include <unistd.h>

#include "platform/testing/child.h"

namespace platform::testing {

std::string runAsUnprivilegedUser(const std::function<std::string()>& body) {
  return runInChild([&]() -> std::string {
    // Groups and group id are dropped before setuid, since giving up root removes the right to
    // change them; any failure returns a message instead of running `body`.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedUser) != 0 || ::setuid(kUnprivilegedUser) != 0))
      return "cannot drop privileges";
    return body();
  });
}

}  // namespace platform::testing
