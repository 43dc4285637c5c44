#include "tools/local_service.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/https_server/certificate_file.h"
#include "service_client/exchange_key.h"
#include "service_client/string_cipher.h"
#include "vpn_core/server_list.h"

namespace orvane_service {

using platform::https_server::Reply;
using platform::https_server::Request;

namespace {

nlohmann::json readFixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read fixture " + path.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto parsed = platform::JSONObjectWithData(text);
  if (!parsed.value) throw std::runtime_error("fixture " + path.string() + " is not JSON: " + parsed.error->localizedDescription);
  return std::move(*parsed.value);
}

Reply jsonReply(int status, const nlohmann::json& body, platform::https_server::Headers headers = {}) {
  headers.emplace_back("Content-Type", "application/json");
  Reply reply;
  reply.status = status;
  reply.headers = std::move(headers);
  reply.body = platform::toBytes(body.dump());
  return reply;
}

std::string randomHex(std::size_t bytes) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto b = generator() & 0xFF;
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// The value of `key` in a query, as sent.
std::optional<std::string> queryValue(const std::optional<std::string>& query, const std::string& key) {
  if (!query) return std::nullopt;
  std::size_t at = 0;
  while (at <= query->size()) {
    const auto end = std::min(query->find('&', at), query->size());
    const auto pair = query->substr(at, end - at);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// Where the standalone service says its lines about damage, apart from its start lines.
void sayOnStandardError(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Kept, not overwritten: nothing is lost without a copy.
void keepAsideOrThrow(const platform::FileAt& file, const std::string& what, const std::string& damage,
                      const std::string& then, const std::string& facility, platform::SayLine say) {
  std::string why;
  if (!platform::keepAside(file, facility, damage, then, &why, say ? say : sayOnStandardError))
    throw std::runtime_error(what + " " + file.path().string() + " is damaged (" + damage +
                             ") and cannot be moved aside: " + why);
}

constexpr std::uintmax_t kMaximumStateBytes = 1u << 20;

// What the service remembers is bounded, so that its state file always stays within the size its
// next start reads: an identifier or token longer than this, or an install past the count, is
// answered but not remembered. Texts are measured as written, escapes and quotes included.
constexpr std::size_t kMaximumRememberedText = 128;
constexpr std::size_t kMaximumRememberedInstalls = 2048;
// each entry: two texts, a colon and a comma; then the count and the braces
static_assert(kMaximumRememberedInstalls * (2 * kMaximumRememberedText + 2) + 64 < kMaximumStateBytes);

bool rememberable(const std::string& text) {
  return !text.empty() && text.size() <= kMaximumRememberedText &&
         nlohmann::json(text).dump().size() <= kMaximumRememberedText;
}

// Why the state file's text is not a state, or none.
std::optional<std::string> stateFault(const std::optional<nlohmann::json>& state) {
  if (!state) return "it is not JSON";
  if (!state->is_object()) return "it is not an object";
  if (!state->contains("issued") || !(*state)["issued"].is_number_unsigned()) return "it has no count of installs";
  if (!state->contains("tokens") || !(*state)["tokens"].is_object()) return "it has no tokens";
  return std::nullopt;
}

// An exchange's request as the service reads it.
struct Call {
  std::string key;      // the exchange key, from the envelope's bundle
  std::string name;     // "c1" of its parameters; empty when there is none
  std::string install;  // "in" of the envelope; empty for a new install
};

// What the service answers to one.
struct Answer {
  std::string install;
  std::string token;
  const std::string* result = nullptr;  // the result's text, to encipher; none: an unknown call
};

// None when the request holds no envelope.
std::optional<Call> decode(const Request& request) {
  const auto parsed = platform::JSONObjectWithData(request.body);
  if (!parsed.value || !parsed.value->is_object()) return std::nullopt;
  const nlohmann::json& envelope = *parsed.value;
  const auto data = envelope.find("data");
  if (data == envelope.end() || !data->is_string()) return std::nullopt;

  const auto bundle = envelope.find("bb");
  Call call;
  call.key = exchangeKeyFor(bundle != envelope.end() && bundle->is_string()
                                ? std::optional<std::string>(bundle->get<std::string>())
                                : std::nullopt);
  if (const auto plain = QVExtStore::remove(data->get_ref<const std::string&>(), call.key); plain && !plain->empty()) {
    const auto parameters = platform::JSONObjectWithData(*plain);
    if (parameters.value && parameters.value->is_object())
      if (const auto c1 = parameters.value->find("c1"); c1 != parameters.value->end() && c1->is_string())
        call.name = c1->get<std::string>();
  }
  if (const auto in = envelope.find("in"); in != envelope.end() && in->is_string()) call.install = in->get<std::string>();
  return call;
}

// What "sl" gives: the list enciphered under its own key. The cipher has no random part: the list
// enciphers to the same text each time, so once is enough.
std::string serverListResult(const std::filesystem::path& fixture) {
  return nlohmann::json{{"servers", QVExtStore::add(readFixture(fixture).dump(), VPNServerManager::kServerListKey)}}
      .dump();
}

// The reply: the install and its token, the result enciphered under the exchange's key.
Reply encode(const Answer& answer, const std::string& key) {
  nlohmann::json body = {{"in", answer.install}};
  if (answer.result) {
    body["rp"] = QVExtStore::add(*answer.result, key);
  } else {
    body["error"] = "unknown call";
  }
  return jsonReply(200, body, {{"cdn-ray-key", answer.token}});
}

}  // namespace

struct LocalService::State {
  explicit State(const Options& options)
      : stateFile(options.stateFile),
        facility(options.facility),
        say(options.say ? options.say : sayOnStandardError),
        configurationResult(readFixture(options.fixtures / "remote-configuration.json").dump()),
        listResult(serverListResult(options.fixtures / "server-list.json")),
        // a fixtures directory without the store's records: the store knows no application
        storeApps(std::filesystem::exists(options.fixtures / "store-lookup.json")
                      ? readFixture(options.fixtures / "store-lookup.json")
                      : nlohmann::json::object()) {
    loadState();
  }

  Reply exchange(const Request& request) {
    const auto call = decode(request);
    if (!call) return jsonReply(400, {{"error", "not an envelope"}});
    return encode(answer(*call), call->key);
  }

  Reply lookup(const Request& request) const {
    const auto id = queryValue(request.query, "id").value_or("");
    // the store's shape: a count and the matching results, none for an unknown identifier
    nlohmann::json results = nlohmann::json::array();
    if (storeApps.is_object())
      if (const auto app = storeApps.find(id); app != storeApps.end()) results.push_back(*app);
    return jsonReply(200, {{"resultCount", results.size()}, {"results", results}});
  }

 private:
  // A known install keeps its identifier and token; a new one gets both.
  Answer answer(const Call& call) {
    Answer given{call.install, {}, nullptr};
    if (call.name == "sl") given.result = &listResult;
    if (call.name == "new") given.result = &configurationResult;
    std::lock_guard lock(mutex);
    if (given.install.empty()) given.install = "install-" + std::to_string(++issued) + "-" + randomHex(6);
    if (const auto known = tokens.find(given.install); known != tokens.end()) {
      given.token = known->second;
      return given;
    }
    given.token = "token-" + randomHex(12);
    if (rememberable(given.install) && tokens.size() < kMaximumRememberedInstalls) {
      tokens.emplace(given.install, given.token);
      saveStateLocked();
    }
    return given;
  }

  void loadState();
  void saveStateLocked() const;

  const std::optional<platform::FileAt> stateFile;
  const std::string facility;
  const platform::SayLine say;
  // what the service answers from, made once at its start
  const std::string configurationResult;  // "new"
  const std::string listResult;           // "sl"
  const nlohmann::json storeApps;         // store identifier -> result
  std::mutex mutex;
  std::map<std::string, std::string> tokens;  // by install identifier, bounded (see rememberable)
  unsigned long issued = 0;
};

void LocalService::State::loadState() {
  if (!stateFile) return;
  std::string why;
  platform::ReadFault fault = platform::ReadFault::damaged;
  const auto bytes = platform::readFile(*stateFile, kMaximumStateBytes, &why, &fault);
  if (!bytes && fault == platform::ReadFault::missing) return;
  // not readable is the user's setting to mend, not damage
  if (!bytes && fault == platform::ReadFault::unreadable)
    throw std::runtime_error("cannot read the state file " + stateFile->path().string() + ": " + why);
  std::optional<nlohmann::json> state;
  std::optional<std::string> damage = why;
  if (bytes) {
    state = platform::JSONObjectWithData(*bytes).value;
    damage = stateFault(state);
  }
  // the installs it knew get new tokens
  if (damage) return keepAsideOrThrow(*stateFile, "the state file", *damage, "started afresh", facility, say);
  issued = (*state)["issued"].get<unsigned long>();
  for (const auto& [install, token] : (*state)["tokens"].items())
    if (tokens.size() < kMaximumRememberedInstalls && token.is_string() && rememberable(install) &&
        rememberable(token.get_ref<const std::string&>()))
      tokens[install] = token.get<std::string>();
}

void LocalService::State::saveStateLocked() const {
  if (!stateFile) return;
  nlohmann::json state = {{"issued", issued}, {"tokens", tokens}};
  std::string error;
  // a lost state only costs the next run a new token; said where the damage lines go
  if (!platform::writeFileAtomically(*stateFile, state.dump(), &error))
    say(facility + ": cannot save " + stateFile->path().string() + ": " + error);
}

std::filesystem::path LocalService::defaultFixturesDirectory() { return ORVANE_SERVICE_FIXTURES; }

LocalService::LocalService(platform::https_server::Server& server, Options options)
    : server_(server), state_(std::make_shared<State>(options)) {
  server.on("POST", "/data/server/", [state = state_](const Request& request) { return state->exchange(request); });
  server.on("GET", "/lookup", [state = state_](const Request& request) { return state->lookup(request); });
}

std::string LocalService::host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

void LocalService::installTrust(platform::Device& device) const {
  device.updateProfile([&](platform::DeviceProfile& p) { p.extraCertificateAuthority = server_.certificate(); });
}

platform::https_server::Server LocalService::makeServer(platform::https_server::Server::Options server,
                                                       const Options& options) {
  server.name = "the local service";
  if (const auto& folder = server.certificateFolder) {
    const platform::FileAt file{folder, std::string(platform::https_server::CertificateFile::kName)};
    struct stat st {};
    if (::fstatat(folder->descriptor(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      keepAsideOrThrow(file, "the certificate file", "it is a directory", "made it afresh", options.facility,
                       options.say);
  }
  return platform::https_server::Server(std::move(server));
}

}  // namespace orvane_service
