#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/https_server/server.h"

namespace platform::testing {

// Holds the requests a server's handler is asked until the test lets them through, one by one or
// all at once: to see what a client does while its requests go unanswered. A held request waits
// on the server's threads, a worker each. Safe from any thread; the handlers it makes keep what
// they use alive, and its end lets every held request through, as its server's end does.
class RequestGate {
 public:
  RequestGate();
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // A handler that waits at the gate, then hands the request to `handler`.
  https_server::Server::Handler gated(https_server::Server::Handler handler) const;
  // Gates what `server` is asked for this method and path, around the handler it has now: before
  // any such request is sent.
  void wrap(https_server::Server& server, std::string method, std::string path) const;

  // Held, requests wait until released one by one, or until holding ends.
  void hold(bool hold);
  void release(std::size_t count = 1);
  // Requests waiting now.
  std::size_t held() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::testing
