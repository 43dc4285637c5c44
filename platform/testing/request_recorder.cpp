/*
 * Counts each request in State::record, and copies it when keepRequests is set, before handing it
 * to the wrapped handler. waitForRequests sleeps on the condition variable that every record
 * notifies. The handlers share the state through shared_ptr, so they can outlive the recorder.
 */
#include "platform/testing/request_recorder.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/testing/wrapped_handler.h"

namespace platform::testing {

struct RequestRecorder::State {
  explicit State(bool keep) : keepRequests(keep) {}

  const bool keepRequests;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<https_server::Request> requests;
  std::size_t arrivals = 0;

  void record(const https_server::Request& request) {
    {
      std::lock_guard lock(mutex);
      // The count grows even when requests are not kept, so requestCount() can exceed
      // requests().size().
      ++arrivals;
      if (keepRequests) requests.push_back(request);
    }
    // Notifies after releasing the lock, so a woken waiter does not block on it at once.
    arrived.notify_all();
  }
};

RequestRecorder::RequestRecorder(bool keepRequests) : state_(std::make_shared<State>(keepRequests)) {}

https_server::Server::Handler RequestRecorder::recording(https_server::Server::Handler handler) const {
  return [state = state_, handler = std::move(handler)](const https_server::Request& request) {
    state->record(request);
    return handOn(handler, request);
  };
}

void RequestRecorder::wrap(https_server::Server& server, std::string method, std::string path) const {
  wrapHandler(server, std::move(method), std::move(path), [this](auto current) { return recording(std::move(current)); });
}

std::vector<https_server::Request> RequestRecorder::requests() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the caller can read it while more requests arrive.
  return state_->requests;
}

std::size_t RequestRecorder::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->arrivals;
}

bool RequestRecorder::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Returns the predicate's final value. With count 3, a false result means only 2 arrived before
  // the limit; a count of 0 returns true at once.
  return state_->arrived.wait_for(lock, limit, [&] { return state_->arrivals >= count; });
}

}  // namespace platform::testing
