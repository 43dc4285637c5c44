#include "platform/testing/loopback_server.h"

#include <algorithm>

namespace platform::testing {

using https_server::Step;

std::size_t fieldCount(const LoopbackRequest& request, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(request.headers.begin(), request.headers.end(), [&](const auto& field) {
    return equalsIgnoringASCIICase(field.first, name);
  }));
}

LoopbackReply::operator https_server::Reply() const {
  https_server::Reply reply{status, headers, body, {}};
  const auto part = [this](std::size_t from, std::size_t count) {
    return std::string(asText(body).substr(from, count));
  };
  switch (delivery) {
    case Delivery::complete:
      return delay.count() > 0 ? https_server::delayed(std::move(reply), delay) : reply;
    case Delivery::neverAnswer:
      // hours: the client gives up long before, and a stop of the server cuts it short
      reply.steps = {Step::pause(std::chrono::hours(1))};
      break;
    case Delivery::resetMidBody:
    case Delivery::closeMidBody:
      reply.steps = {Step::write(https_server::replyHead(status, headers, body.size(), true) + part(0, body.size() / 2)),
                     delivery == Delivery::resetMidBody ? Step::reset() : Step::close()};
      break;
    case Delivery::streamed: {
      reply.steps = {Step::write(https_server::replyHead(status, headers, std::nullopt, true))};
      const std::size_t chunk = std::max<std::size_t>(chunkSize, 1);
      for (std::size_t at = 0; at < body.size(); at += chunk) {
        if (chunkInterval.count() > 0) reply.steps.push_back(Step::pause(chunkInterval));
        reply.steps.push_back(Step::write(part(at, chunk)));
      }
      reply.steps.push_back(Step::close());
      break;
    }
  }
  if (delay.count() > 0) reply.steps.insert(reply.steps.begin(), Step::pause(delay));
  return reply;
}

struct LoopbackServer::State {
  std::filesystem::path certificateFile;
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
  state_->certificateFile = state_->server->certificateFile();
}

LoopbackServer::~LoopbackServer() { state_->server.reset(); }

int LoopbackServer::port() const { return state_->server->port(); }

std::string LoopbackServer::url(std::string_view pathAndQuery) const { return state_->server->url(pathAndQuery); }

const std::filesystem::path& LoopbackServer::certificateFile() const { return state_->certificateFile; }

void LoopbackServer::installTrust(Device& device) const {
  device.updateProfile([&](DeviceProfile& p) { p.extraCertificateAuthority = state_->server->certificate(); });
}

void LoopbackServer::on(std::string method, std::string path, Handler handler) {
  state_->server->on(std::move(method), std::move(path),
                     recording([handler = std::move(handler)](const LoopbackRequest& request) {
                       return https_server::Reply(handler(request));
                     }));
}

}  // namespace platform::testing
