#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/bytes.h"
#include "platform/foundation/device.h"
#include "platform/https_server/server.h"
#include "platform/testing/reply_timers.h"
#include "platform/testing/request_recorder.h"

namespace platform::testing {

using LoopbackHeaders = https_server::Headers;
using LoopbackRequest = https_server::Request;

// How many fields of that name a request carries, in any case.
std::size_t fieldCount(const LoopbackRequest& request, std::string_view name);

struct LoopbackReply {
  enum class Delivery {
    complete,       // status, headers and the whole body
    neverAnswer,    // reads the request, then writes nothing for hours, or until the server stops
    resetMidBody,   // declares the whole length, sends half the body, then resets the connection
    closeMidBody,   // declares the whole length, sends half the body, then closes cleanly
    streamed,       // no declared length: `chunkSize` bytes every `chunkInterval`, then a clean close
  };

  int status = 200;
  LoopbackHeaders headers;
  Bytes body;
  Delivery delivery = Delivery::complete;
  std::size_t chunkSize = 1;
  std::chrono::milliseconds chunkInterval{0};
  // Held this long before anything of the reply goes out (a stop cuts it short).
  std::chrono::milliseconds delay{0};

  // The server's reply that delivers it, given later on these timers as it needs (so a reply can
  // be given wherever the server's is taken).
  https_server::Reply deliveredBy(const ReplyTimers& timers) const;
  // The same for a delivery that needs no timers: neither a delay, nor pieces apart, nor
  // neverAnswer (std::logic_error).
  operator https_server::Reply() const;

 private:
  https_server::Reply delivered(const ReplyTimers* timers) const;
};

// The loopback HTTPS server (https_server::Server: its certificate, bounds and deadlines) for
// tests, with the deliveries only tests use (on timers of its own) and records of what arrived. The authority of its
// certificate is written as a PEM file (in a directory of its own under the temporary directory,
// or as "loopback-ca.pem" in the folder given, replacing what an earlier server left there),
// which installTrust() makes the device's extra certificate authority. Handlers are set per
// method and path; an unmatched request gets 404. Handlers run on the server's threads, so what
// they share with the test must be thread-safe. Each request that reaches a handler is counted
// before it runs (see RequestRecorder; one answered 404 is not), and kept only when the server
// keeps records (one left running must not grow). The destructor stops the server, ending replies
// that are still held back.
class LoopbackServer : private RequestRecorder {
 public:
  using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;
  static constexpr std::size_t kMaxRequestBody = https_server::Server::kMaxRequestBody;
  static constexpr std::size_t kMaxRequestHead = https_server::Server::kMaxRequestHead;

  struct Options {
    int port = 0;  // any free one
    // none: a folder of its own in the temporary directory, named this and six characters,
    // locked while the server runs and removed at its end; those of servers that were killed
    // are removed when the next one starts, when they hold nothing but certificates.
    std::shared_ptr<const Folder> certificateFolder = nullptr;
    std::string ownFolderPrefix = "orvane-loopback-";
    // Whether requests() keeps what arrived (the count grows either way): for tests that read it.
    bool keepRequests = false;
  };

  // std::runtime_error when it cannot listen or cannot keep its certificate.
  LoopbackServer();
  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "https://127.0.0.1:PORT" followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery = "/") const;
  const std::filesystem::path& certificateFile() const;
  void installTrust(Device& device) const;

  // Replaces any handler of the same method and path; safe while serving.
  void on(std::string method, std::string path, Handler handler);

  using RequestRecorder::requestCount;
  using RequestRecorder::requests;
  using RequestRecorder::waitForRequests;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::testing
