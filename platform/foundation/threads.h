#pragma once

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

// A thread the program needs could not be started: a task limit reached, or no memory left for
// its stack. Its text names what could not be started and why: "cannot start WHAT: REASON".
class ThreadStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts a thread running `body`, or throws ThreadStartError naming `what` ("the local service's
// I/O thread"); nothing is started then. A caller that has started others stops and joins them.
template <class Body>
std::thread startThread(std::string_view what, Body&& body) {
  const auto failed = [what](const std::string& why) {
    return ThreadStartError("cannot start " + std::string(what) + ": " + why);
  };
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& e) {
    throw failed(e.code().message());
  } catch (const std::bad_alloc&) {
    throw failed(std::strerror(ENOMEM));
  }
}

}  // namespace platform
