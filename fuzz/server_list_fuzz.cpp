// The server list: a payload as deciphered, and the "servers" member as the service sends it.
#include "fuzz/fuzz_support.h"
#include "vpn_core/server_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::sandbox();
  const std::string input = fuzzing::text(data, size);
  // a manager of its own: the process's one keeps every list it is given
  VPNServerManager manager;
  manager.parseServers(input);
  manager.decryptServerReply(nlohmann::json{{"servers", input}}, std::nullopt);
  for (const auto& server : manager.premiumVPNServersArray()) fuzzing::require(server->isPremium());
  return 0;
}
