#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/device.h"
#include "platform/foundation/files.h"
#include "platform/https_server/server.h"

namespace orvane_service {

// The maker's service on this machine, answering on an HTTPS server on 127.0.0.1 that its caller
// makes: the exchange at POST /data/server/ for the calls "sl" (the server list) and "new" (the
// remote configuration), from fixture files, issuing install identifiers and service tokens; and,
// standing in for the store, the look-up of the maker's applications at GET /lookup?id=STOREID.
// It keeps no record of what it answered, only the installs it has seen (bounded).
class LocalService {
 public:
  struct Options {
    std::filesystem::path fixtures = defaultFixturesDirectory();
    // Where the installs seen so far are kept across runs (none: forgotten at the end), so a
    // known install gets its token back as from the real service.
    std::optional<platform::FileAt> stateFile = std::nullopt;
    // How its lines about a damaged file begin, and where they go: by default the standalone
    // service's, on standard error; a session's service says them as its device's other files do.
    std::string facility = "orvane-service";
    platform::SayLine say = nullptr;  // none: standard error
  };
  static std::filesystem::path defaultFixturesDirectory();

  // The server a service with these options answers on: `server`, named as the service in its
  // errors ("cannot start the local service's worker threads: ..."). A certificate kept in a
  // folder given (a session's device) replaces what an earlier run left there; a directory in its
  // place cannot be replaced, so it is kept aside first, said as the service says its damage.
  // std::runtime_error when it cannot listen or keep its certificate; ThreadStartError when one of
  // its threads cannot start.
  static platform::https_server::Server makeServer(platform::https_server::Server::Options server,
                                                   const Options& options);

  // Answers on `server` from now on: its handlers of the exchange and the look-up are the
  // service's. They keep what they use alive, so the service may go before its server.
  // std::runtime_error when a fixture or the state file cannot be read. A damaged state file is
  // kept aside (one line, see Options::say) and the service starts afresh.
  LocalService(platform::https_server::Server& server, Options options);
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // "127.0.0.1:PORT": the application's service host.
  std::string host() const;
  // "https://127.0.0.1:PORT": the application's store look-up base.
  std::string storeLookupBase() const { return server_.url(""); }
  const std::filesystem::path& certificateFile() const { return server_.certificateFile(); }
  void installTrust(platform::Device& device) const;

  struct State;

 private:
  const platform::https_server::Server& server_;
  std::shared_ptr<State> state_;
};

}  // namespace orvane_service
