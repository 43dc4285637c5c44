// The server list: a payload as deciphered, and the "servers" member as the service sends it.
// The list is read as it is parsed; its records are those its parsed value gives, member by member.
#include <tuple>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/foundation/json.h"
#include "vpn_core/server_list.h"

namespace {

using nlohmann::json;

auto fieldsOf(const VPNServerList& list) {
  std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                         std::optional<double>, std::optional<std::string>, std::optional<std::string>,
                         std::optional<std::string>, bool>>
      fields;
  for (const auto& s : list)
    fields.emplace_back(s->countryCode(), s->country(), s->city(), s->loadPercent(), s->address(), s->title(),
                        s->psk(), s->isPremium());
  return fields;
}

const json* member(const json& object, const char* name, json::value_t kind) {
  const auto it = object.find(name);
  return it != object.end() && it->type() == kind ? &*it : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::sandbox();
  const std::string input = fuzzing::text(data, size);
  // a manager of its own: the process's one keeps every list it is given
  VPNServerManager manager;
  const bool read = manager.parseServers(input);
  const auto value = platform::JSONObjectWithData(input).value;
  fuzzing::require(read == (value && value->is_object()));
  if (read) {
    VPNServerList free;
    if (const json* list = member(*value, "freeServers", json::value_t::array))
      for (const auto& server : *list)
        if (server.is_object()) free.push_back(VPNServer::initWithDictionary(server, false));
    VPNServerManager fromValue;
    fromValue.parsePremiumServers(member(*value, "premiumServers", json::value_t::object));
    fuzzing::require(fieldsOf(manager.freeVPNServersArray()) == fieldsOf(free));
    fuzzing::require(fieldsOf(manager.premiumVPNServersArray()) == fieldsOf(fromValue.premiumVPNServersArray()));
  }
  manager.decryptServerReply(nlohmann::json{{"servers", input}}, std::nullopt);
  for (const auto& server : manager.premiumVPNServersArray()) fuzzing::require(server->isPremium());
  return 0;
}
