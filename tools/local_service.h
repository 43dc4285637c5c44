#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/device.h"
#include "platform/foundation/files.h"
#include "platform/https_server/server.h"

namespace orvane_service {

// The maker's service on this machine: HTTPS on 127.0.0.1 answering the exchange at
// /data/server/ for the calls "sl" (the server list) and "new" (the remote configuration), from
// fixture files, issuing install identifiers and service tokens; and, standing in for the
// store, the look-up of the maker's applications at GET /lookup?id=STOREID.
class LocalService {
 public:
  struct Options {
    std::filesystem::path fixtures = defaultFixturesDirectory();
    int port = 0;  // any free port
    // Where the installs seen so far are kept across runs (none: forgotten at the end), so a
    // known install gets its token back as from the real service.
    std::optional<platform::FileAt> stateFile = std::nullopt;
    // Where its certificate is kept (none: a directory of its own in the temporary directory).
    std::shared_ptr<const platform::Folder> certificateFolder = nullptr;
    // Without one, the name of its own folder there, six characters added (see CertificateFile).
    std::string ownCertificateFolderPrefix = "orvane-loopback-";
    // Whether exchanges() keeps what arrived: for tests that read them. Otherwise nothing is
    // kept, so a service left running (or a session's) does not grow.
    bool keepRecords = false;
    // How its lines about a damaged file begin, and where they go: by default the standalone
    // service's, on standard error; a session's service says them as its device's other files do.
    std::string facility = "orvane-service";
    platform::SayLine say = nullptr;  // none: standard error
  };
  static std::filesystem::path defaultFixturesDirectory();

  // How the service answers one call name.
  enum class Mode {
    answer,
    resetConnection,  // the transfer fails
    notJSON,          // a reply body that is no JSON
  };

  // One exchange as the service understood it.
  struct Exchange {
    nlohmann::json envelope;
    std::optional<nlohmann::json> parameters;  // none when "data" did not decipher to JSON
    std::optional<std::string> token;          // the request header "cdn-ray-key"
    std::string issuedInstall;                 // "in" of the reply
    std::string issuedToken;                   // "cdn-ray-key" of the reply
  };

  LocalService();
  explicit LocalService(Options options);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // std::runtime_error when it cannot listen or a fixture or the state file cannot be read. A
  // damaged state file is kept aside (one line, see Options::say) and the service starts afresh.
  // "127.0.0.1:PORT": the application's service host.
  std::string host() const;
  int port() const { return server_.port(); }
  const std::filesystem::path& certificateFile() const { return server_.certificateFile(); }
  void installTrust(platform::Device& device) const {
    device.updateProfile([&](platform::DeviceProfile& p) { p.extraCertificateAuthority = server_.certificate(); });
  }

  void setConfiguration(nlohmann::json configuration);
  nlohmann::json configuration() const;
  void setServerList(nlohmann::json payload);
  // Replaces the "servers" member of the "sl" result as it stands (none: left out), in place of
  // the enciphered server list.
  void setServersMember(std::optional<nlohmann::json> member);
  void setMode(const std::string& callName, Mode mode);
  // Holds the replies to a call name back that long (the service's end cuts it short).
  void setReplyDelay(const std::string& callName, std::chrono::milliseconds delay);

  // Empty when the service keeps no records.
  std::vector<Exchange> exchanges() const;

  // "https://127.0.0.1:PORT": the application's store look-up base.
  std::string storeLookupBase() const { return server_.url(""); }
  // The reply to the look-up of one store identifier in place of the fixture's (none: the
  // fixture's again).
  void setLookupReply(const std::string& storeID, std::optional<platform::https_server::Reply> reply);
  // Held, look-ups wait (on the server's threads) until released one by one, or until holding
  // ends; the service's end releases them.
  void holdLookups(bool hold);
  void releaseLookups(std::size_t count = 1);
  // Look-ups waiting now.
  std::size_t heldLookups() const;
  struct LookupGate;
  // The HTTPS server it answers on.
  platform::https_server::Server& server() { return server_; }
  const platform::https_server::Server& server() const { return server_; }

 private:
  platform::https_server::Reply answer(const platform::https_server::Request& request);
  platform::https_server::Reply lookup(const platform::https_server::Request& request);
  // What a call's reply is made of, taken under the lock; the reply is made outside it, so
  // exchanges are enciphered side by side.
  struct ReplyParts {
    Mode mode = Mode::answer;
    std::optional<nlohmann::json> result;  // none: an unknown call
    std::optional<std::chrono::milliseconds> delay;
  };
  ReplyParts replyPartsLocked(const std::string& call);
  const std::string& encipheredServerListLocked();
  void loadState();
  void saveStateLocked() const;

  const std::optional<platform::FileAt> stateFile_;
  const std::string facility_;
  const platform::SayLine say_;
  const bool keepRecords_;
  mutable std::mutex mutex_;
  nlohmann::json configuration_;
  nlohmann::json serverList_;
  std::optional<std::string> encipheredServerList_;  // made from serverList_ once, when first sent
  std::optional<std::optional<nlohmann::json>> serversMember_;
  std::map<std::string, Mode> modes_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::map<std::string, std::string> tokens_;  // by install identifier, bounded (see remembers)
  std::vector<Exchange> exchanges_;
  unsigned long issued_ = 0;
  nlohmann::json storeApps_;  // store identifier -> result
  std::map<std::string, platform::https_server::Reply> lookupReplies_;
  std::shared_ptr<LookupGate> gate_;
  // Last: it stops (and its handlers end) before what they use goes.
  platform::https_server::Server server_;
};

}  // namespace orvane_service
