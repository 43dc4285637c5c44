/*
 * Turns a test's LoopbackReply into the https_server reply that sends it, and runs an
 * https_server::Server whose handlers are wrapped with request recording and a ReplyTimers of its
 * own. A complete reply stays a plain reply. Every other delivery becomes a `later` callback given
 * the Responder: one that writes nothing, one that cuts the body in half, or one that streams
 * pieces on the timers. A delay wraps the whole result in one more held-back reply. on() wraps the
 * test's handler in recording and then in conversion with the server's timers, so each request is
 * counted before the test's handler runs.
 */
#include "platform/testing/loopback_server.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

namespace platform::testing {

using https_server::Responder;

// Names are compared with equalsIgnoringASCIICase, so "Content-Length" and "content-length" both
// count; the result is zero when no field matches.
std::size_t fieldCount(const LoopbackRequest& request, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(request.headers.begin(), request.headers.end(), [&](const auto& field) {
    return equalsIgnoringASCIICase(field.first, name);
  }));
}

https_server::Reply LoopbackReply::deliveredBy(const ReplyTimers& timers) const { return delivered(&timers); }

LoopbackReply::operator https_server::Reply() const { return delivered(nullptr); }

https_server::Reply LoopbackReply::delivered(const ReplyTimers* timers) const {
  // Only these deliveries need timers. A streamed reply with chunkInterval 0 and no delay is
  // written at once, so it is not timed.
  const bool timed = delay.count() > 0 || delivery == Delivery::neverAnswer ||
                     (delivery == Delivery::streamed && chunkInterval.count() > 0);
  // The conversion operator passes null timers, so it throws here for any timed delivery instead
  // of dereferencing them below.
  if (timed && !timers) throw std::logic_error("a reply held back or in pieces apart needs the server's timers");
  https_server::Reply reply{status, headers, body, {}};
  // Slices the body as text. substr clamps the count at the end, so the last slice may be short.
  const auto part = [this](std::size_t from, std::size_t count) {
    return std::string(asText(body).substr(from, count));
  };
  switch (delivery) {
    case Delivery::complete:
      break;
    case Delivery::neverAnswer:
      // hours: the client gives up long before, and a stop of the server cuts it short
      reply.later = [schedule = timers->schedule()](const Responder& responder) {
        schedule.after(std::chrono::hours(1), [responder] {});
      };
      break;
    case Delivery::resetMidBody:
    case Delivery::closeMidBody:
      // The head declares the full length but only half is sent: for an 11-byte body, 11 is
      // declared and 5 bytes follow.
      reply.later = [half = https_server::replyHead(status, headers, body.size(), true) + part(0, body.size() / 2),
                     reset = delivery == Delivery::resetMidBody](const Responder& responder) {
        responder.write(half);
        reset ? responder.abort() : responder.close();
      };
      break;
    case Delivery::streamed: {
      std::vector<std::string> pieces;
      // A chunkSize of 0 is treated as 1, so the loop always advances.
      const std::size_t chunk = std::max<std::size_t>(chunkSize, 1);
      // For a 10-byte body and chunk 4, the pieces are 4, 4 and 2 bytes; an empty body gives no
      // pieces.
      for (std::size_t at = 0; at < body.size(); at += chunk) pieces.push_back(part(at, chunk));
      reply.later = [head = https_server::replyHead(status, headers, std::nullopt, true), pieces = std::move(pieces),
                     interval = chunkInterval,
                     schedule = timed ? std::optional(timers->schedule()) : std::nullopt](const Responder& responder) {
        responder.write(head);
        // There is no schedule only when the reply is untimed. Then all pieces and the close go
        // out at once on the calling thread.
        if (!schedule) {
          for (const auto& piece : pieces) responder.write(piece);
          return responder.close();
        }
        // each piece its interval after the one before; the end with the last
        for (std::size_t i = 0; i < pieces.size(); ++i)
          schedule->after(interval * static_cast<int>(i + 1), [responder, piece = pieces[i]] { responder.write(piece); });
        schedule->after(interval * static_cast<int>(pieces.size()), [responder] { responder.close(); });
      };
      break;
    }
  }
  // A delay holds back the reply built above, including its `later`, so a streamed reply's
  // intervals count from the end of the delay.
  return delay.count() > 0 ? timers->delayed(std::move(reply), delay) : reply;
}

struct LoopbackServer::State {
  std::filesystem::path certificateFile;
  ReplyTimers timers;
  std::unique_ptr<https_server::Server> server;
};

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options)
    : RequestRecorder(options.keepRequests), state_(std::make_shared<State>()) {
  state_->server = std::make_unique<https_server::Server>(https_server::Server::Options{
      .port = options.port,
      .certificateFolder = std::move(options.certificateFolder),
      .ownFolderPrefix = options.ownFolderPrefix,
  });
  // The path is kept here so certificateFile() can return a reference.
  state_->certificateFile = state_->server->certificateFile();
}

// the server first: what it holds back ends with it, whatever the timers still have for it
LoopbackServer::~LoopbackServer() { state_->server.reset(); }

int LoopbackServer::port() const { return state_->server->port(); }

std::string LoopbackServer::url(std::string_view pathAndQuery) const { return state_->server->url(pathAndQuery); }

const std::filesystem::path& LoopbackServer::certificateFile() const { return state_->certificateFile; }

void LoopbackServer::installTrust(Device& device) const {
  device.updateProfile([&](DeviceProfile& p) { p.extraCertificateAuthority = state_->server->certificate(); });
}

void LoopbackServer::on(std::string method, std::string path, Handler handler) {
  state_->server->on(std::move(method), std::move(path),
                     recording([handler = std::move(handler), state = state_.get()](const LoopbackRequest& request) {
                       // The reply is converted with the server's own timers, so timed deliveries
                       // are allowed in handlers set here.
                       return handler(request).deliveredBy(state->timers);
                     }));
}

}  // namespace platform::testing
