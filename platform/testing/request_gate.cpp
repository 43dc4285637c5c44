/*
 * Wraps handlers so that each request calls State::pass before the inner handler. pass blocks
 * while hold is set, until a release credit is free, holding is turned off, or the gate is
 * destroyed. Releases are counted credits: release(2) lets two waiting or later requests through.
 * The handlers share the state through shared_ptr, and the destructor sets open so every waiter
 * leaves.
 */
#include "platform/testing/request_gate.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/testing/wrapped_handler.h"

namespace platform::testing {

struct RequestGate::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  bool open = false;  // for good: the gate has gone
  std::size_t releases = 0;
  std::size_t waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    // When not holding, the request passes at once and is never counted in held().
    if (!hold || open) return;
    ++waiting;
    changed.wait(lock, [&] { return releases > 0 || !hold || open; });
    // Takes one credit only if one exists. A waiter woken by hold(false) or by the gate's end
    // consumes none. A credit given before any request arrives is used by the next one at once.
    if (releases > 0) --releases;
    --waiting;
  }
  template <typename Change>
  void change(Change&& apply) {
    {
      std::lock_guard lock(mutex);
      apply();
    }
    changed.notify_all();
  }
};

RequestGate::RequestGate() : state_(std::make_shared<State>()) {}

RequestGate::~RequestGate() {
  state_->change([&] { state_->open = true; });
}

https_server::Server::Handler RequestGate::gated(https_server::Server::Handler handler) const {
  return [state = state_, handler = std::move(handler)](const https_server::Request& request) {
    state->pass();
    return handOn(handler, request);
  };
}

void RequestGate::wrap(https_server::Server& server, std::string method, std::string path) const {
  wrapHandler(server, std::move(method), std::move(path), [this](auto current) { return gated(std::move(current)); });
}

void RequestGate::hold(bool hold) {
  state_->change([&] {
    state_->hold = hold;
    // Turning hold off discards unused credits, so the next hold starts with none.
    if (!hold) state_->releases = 0;
  });
}

void RequestGate::release(std::size_t count) {
  state_->change([&] { state_->releases += count; });
}

std::size_t RequestGate::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

}  // namespace platform::testing
