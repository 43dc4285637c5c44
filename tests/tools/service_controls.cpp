/*
 * Wraps the local service's POST /data/server/ and GET /lookup handlers on a test's server so a
 * test can reshape answers while the service still does the real work. Each exchange goes to the
 * service first through handOn; its request and reply are then read back into an Exchange,
 * recorded, and the reply may have its result swapped and its delivery changed by the call's mode
 * and delay. The setters and both handlers share one State, whose mutex guards every map and
 * option. Look-ups can be answered by a scripted reply keyed by query.
 */
#include "tests/tools/service_controls.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "platform/foundation/json.h"
#include "platform/testing/wrapped_handler.h"
#include "service_client/exchange_key.h"
#include "service_client/string_cipher.h"
#include "vpn_core/server_list.h"

namespace service_testing {

using platform::https_server::Reply;
using platform::https_server::Request;
using platform::https_server::Server;
using platform::testing::LoopbackReply;

namespace {

// A member that is present but not a string counts as absent, so callers never see a number or
// object as text.
std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The exchange as the service read it and answered it; none when the request held no envelope.
std::optional<Exchange> understood(const Request& request, const Reply& reply) {
  auto envelope = platform::JSONObjectWithData(request.body).value;
  if (!envelope || !envelope->is_object() || !textMember(*envelope, "data")) return std::nullopt;
  Exchange exchange;
  exchange.token = request.header("cdn-ray-key");
  const auto plain = QVExtStore::qv_remove(textMember(*envelope, "data"), exchangeKeyFor(textMember(*envelope, "bb")));
  // A failed or empty decipher leaves parameters unset, while the envelope is still recorded.
  if (plain && !plain->empty()) {
    auto parameters = platform::JSONObjectWithData(*plain).value;
    if (parameters && parameters->is_object()) exchange.parameters = std::move(parameters);
  }
  exchange.envelope = std::move(*envelope);
  if (const auto body = platform::JSONObjectWithData(reply.body).value; body && body->is_object())
    exchange.issuedInstall = textMember(*body, "in").value_or("");
  for (const auto& [name, value] : reply.headers)
    if (name == "cdn-ray-key") exchange.issuedToken = value;
  return exchange;
}

// The reply with its result in place of the service's, enciphered as the service enciphers it.
Reply withResult(Reply reply, const Exchange& exchange, const nlohmann::json& result) {
  auto body = platform::JSONObjectWithData(reply.body).value;
  // Only a reply that already holds "rp" gets a result, so error replies from the service pass
  // unchanged.
  if (!body || !body->is_object() || !body->contains("rp")) return reply;
  (*body)["rp"] = QVExtStore::qv_add(result.dump(), exchangeKeyFor(textMember(exchange.envelope, "bb")));
  reply.body = platform::toBytes(body->dump());
  return reply;
}

}  // namespace

struct ServiceControls::State {
  mutable std::mutex mutex;
  std::map<std::string, Mode> modes;
  std::map<std::string, std::chrono::milliseconds> delays;
  std::optional<nlohmann::json> configuration;
  std::optional<std::optional<nlohmann::json>> serversMember;
  std::vector<Exchange> exchanges;
  std::map<std::string, LoopbackReply> lookupReplies;  // by query
  // for replies held back or cut short: the server's stop ends them at once
  platform::testing::ReplyTimers timers;

  // Handing on first means the service still issues the install and token even when the reply is
  // replaced or cut.
  Reply exchange(const Server::Handler& service, const Request& request) {
    Reply reply = platform::testing::handOn(service, request);
    const auto exchange = understood(request, reply);
    if (!exchange) return reply;
    std::string call;
    // With no deciphered parameters the call name is "", so the mode is answer and the delay zero
    // unless "" was configured.
    if (exchange->parameters) call = textMember(*exchange->parameters, "c1").value_or("");

    std::unique_lock lock(mutex);
    exchanges.push_back(*exchange);
    const Mode mode = modes.count(call) ? modes[call] : Mode::answer;
    const auto delay = delays.count(call) ? delays[call] : std::chrono::milliseconds(0);
    std::optional<nlohmann::json> result;
    // Unset serversMember keeps the service's list; a set but empty one gives an object with no
    // "servers" member.
    if (call == "sl" && serversMember) {
      result = nlohmann::json::object();
      if (*serversMember) (*result)["servers"] = **serversMember;
    }
    // An unset configuration sets result to none, which leaves the service's "new" reply as it is.
    if (call == "new") result = configuration;
    // Unlocked before rewriting and delivery, so a held reply does not block setters or other
    // exchanges.
    lock.unlock();

    if (result) reply = withResult(std::move(reply), *exchange, *result);
    LoopbackReply altered;
    altered.delay = delay;
    switch (mode) {
      case Mode::answer:
        altered.status = reply.status;
        altered.headers = std::move(reply.headers);
        altered.body = std::move(reply.body);
        break;
      case Mode::resetConnection:
        // Status and headers are not copied; only these 64 bytes and the reset delivery are set.
        altered.body = platform::toBytes(std::string(64, 'x'));
        altered.delivery = LoopbackReply::Delivery::resetMidBody;
        break;
      case Mode::notJSON:
        altered.status = 502;
        altered.body = platform::toBytes("<html>bad gateway</html>");
        break;
    }
    return altered.deliveredBy(timers);
  }

  Reply lookup(const Server::Handler& service, const Request& request) {
    {
      std::lock_guard lock(mutex);
      // A request with no query is looked up under "", which setLookupReply never stores.
      if (const auto scripted = lookupReplies.find(request.query.value_or("")); scripted != lookupReplies.end())
        return scripted->second.deliveredBy(timers);
    }
    return platform::testing::handOn(service, request);
  }
};

ServiceControls::ServiceControls(Server& server) : state_(std::make_shared<State>()) {
  // Each handler captures its own copy of state_, so State lives as long as the server keeps the
  // handlers.
  platform::testing::wrapHandler(server, "POST", "/data/server/", [state = state_](Server::Handler service) {
    return [state, service = std::move(service)](const Request& request) { return state->exchange(service, request); };
  });
  platform::testing::wrapHandler(server, "GET", "/lookup", [state = state_](Server::Handler service) {
    return [state, service = std::move(service)](const Request& request) { return state->lookup(service, request); };
  });
  // held before a scripted reply is given
  lookUpGate_.wrap(server, "GET", "/lookup");
}

void ServiceControls::setMode(const std::string& callName, Mode mode) {
  std::lock_guard lock(state_->mutex);
  state_->modes[callName] = mode;
}

void ServiceControls::setReplyDelay(const std::string& callName, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delays[callName] = delay;
}

void ServiceControls::setConfiguration(nlohmann::json configuration) {
  std::lock_guard lock(state_->mutex);
  state_->configuration = std::move(configuration);
}

void ServiceControls::setServerList(const nlohmann::json& payload) {
  // The whole payload is dumped and enciphered into one string, which becomes the "servers"
  // member.
  setServersMember(QVExtStore::qv_add(payload.dump(), VPNServerManager::kServerListKey));
}

void ServiceControls::setServersMember(std::optional<nlohmann::json> member) {
  std::lock_guard lock(state_->mutex);
  state_->serversMember = std::move(member);
}

std::vector<Exchange> ServiceControls::exchanges() const {
  std::lock_guard lock(state_->mutex);
  return state_->exchanges;
}

void ServiceControls::setLookupReply(const std::string& storeID, std::optional<LoopbackReply> reply) {
  std::lock_guard lock(state_->mutex);
  if (reply)
    state_->lookupReplies.insert_or_assign("id=" + storeID, std::move(*reply));
  else
    state_->lookupReplies.erase("id=" + storeID);
}

ServedLocalService::ServedLocalService(orvane_service::LocalService::Options options)
    : httpsServer(orvane_service::LocalService::makeServer({}, options)),
      localService(httpsServer, options),
      fixtures(options.fixtures) {}

nlohmann::json ControlledService::fixtureConfiguration() const {
  std::ifstream in(fixtures / "remote-configuration.json", std::ios::binary);
  // A missing or empty file gives an empty string, which nlohmann::json::parse rejects by
  // throwing.
  return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace service_testing
