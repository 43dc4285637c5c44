#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/https_server/server.h"
#include "platform/testing/loopback_server.h"
#include "platform/testing/reply_timers.h"
#include "platform/testing/request_gate.h"
#include "tools/local_service.h"

namespace service_testing {

// How the service answers one call name.
enum class Mode {
  answer,
  resetConnection,  // the transfer fails: half of a declared body, then a reset
  notJSON,          // a reply body that is no JSON (a gateway's page)
};

// One exchange as the service understood it.
struct Exchange {
  nlohmann::json envelope;
  std::optional<nlohmann::json> parameters;  // none when "data" did not decipher to JSON
  std::optional<std::string> token;          // the request header "cdn-ray-key"
  std::string issuedInstall;                 // "in" of the service's reply
  std::string issuedToken;                   // "cdn-ray-key" of the service's reply
};

// The local service's answers as a test wants them, around the handlers the service installed on
// its server (as a RequestRecorder wraps a server's handlers): per call name a transfer that fails,
// a reply that is no JSON or one held back; a server list or configuration in place of the
// fixtures'; records of the exchanges; the store's look-ups held, or answered otherwise. The
// service still issues the install and token of every exchange it is sent. Made after the service,
// before any request is sent; safe from any thread; its handlers keep what they use alive, and its
// end lets held look-ups go on.
class ServiceControls {
 public:
  explicit ServiceControls(platform::https_server::Server& server);

  void setMode(const std::string& callName, Mode mode);
  // Holds the replies to a call name back that long (the server's end cuts it short).
  void setReplyDelay(const std::string& callName, std::chrono::milliseconds delay);
  // The result of "new".
  void setConfiguration(nlohmann::json configuration);
  // The list "sl" gives, enciphered as the service enciphers its own.
  void setServerList(const nlohmann::json& payload);
  // The "servers" member of the "sl" result as it stands (none: left out), in place of the
  // enciphered server list.
  void setServersMember(std::optional<nlohmann::json> member);
  std::vector<Exchange> exchanges() const;

  // The reply to the look-up of one store identifier in place of the service's (none: the
  // service's again).
  void setLookupReply(const std::string& storeID, std::optional<platform::testing::LoopbackReply> reply);
  // Held, look-ups wait until released one by one, or until holding ends (see RequestGate).
  void holdLookups(bool hold) { lookUpGate_.hold(hold); }
  void releaseLookups(std::size_t count = 1) { lookUpGate_.release(count); }
  std::size_t heldLookups() const { return lookUpGate_.held(); }

  struct State;

 private:
  std::shared_ptr<State> state_;
  platform::testing::RequestGate lookUpGate_;
};

// What a ControlledService is made of before its controls.
struct ServedLocalService {
  explicit ServedLocalService(orvane_service::LocalService::Options options);
  platform::https_server::Server httpsServer;
  orvane_service::LocalService localService;
  const std::filesystem::path fixtures;
};

// The local service on a server of the test's own, with the controls around it.
class ControlledService : private ServedLocalService, public ServiceControls {
 public:
  ControlledService() : ControlledService(orvane_service::LocalService::Options{}) {}
  explicit ControlledService(orvane_service::LocalService::Options options)
      : ServedLocalService(std::move(options)), ServiceControls(httpsServer) {}

  std::string host() const { return localService.host(); }
  std::string storeLookupBase() const { return localService.storeLookupBase(); }
  const std::filesystem::path& certificateFile() const { return localService.certificateFile(); }
  platform::https_server::Server& server() { return httpsServer; }
  // The result of "new" as the fixtures give it.
  nlohmann::json fixtureConfiguration() const;
};

}  // namespace service_testing
