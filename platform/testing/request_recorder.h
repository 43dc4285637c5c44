#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/https_server/server.h"

namespace platform::testing {

// What a server's handlers were asked: each request is counted (and, when kept, copied) just
// before the handler it reaches runs, so a handler may wait for the count. Only requests that
// reach a handler are seen: one for a path without a handler, answered 404, is not. Safe from any
// thread; the handlers it makes keep what they record alive, so it may go before their server.
class RequestRecorder {
 public:
  // `keepRequests`: whether requests() keeps what arrived (the count grows either way).
  explicit RequestRecorder(bool keepRequests = true);

  // A handler that records each request, then hands it to `handler` (none: 404, as the server
  // answers a path without one).
  https_server::Server::Handler recording(https_server::Server::Handler handler) const;
  // Records what `server` is asked for this method and path, around the handler it has now:
  // before any such request is sent.
  void wrap(https_server::Server& server, std::string method, std::string path) const;

  std::vector<https_server::Request> requests() const;
  std::size_t requestCount() const;
  // Waits until at least `count` requests have arrived; false when `limit` passes first.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::testing
