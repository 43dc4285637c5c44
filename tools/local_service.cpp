#include "tools/local_service.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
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
using platform::https_server::Responder;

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

// The certificate replaces whatever file an earlier run left in the folder given; a directory in
// its place cannot be replaced, so it is kept aside like any damaged device file.
std::shared_ptr<const platform::Folder> certificateFolderCleared(std::shared_ptr<const platform::Folder> folder,
                                                                 const std::string& facility, platform::SayLine say) {
  if (!folder) return folder;
  const platform::FileAt file{folder, std::string(platform::https_server::CertificateFile::kName)};
  struct stat st {};
  if (::fstatat(folder->descriptor(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    keepAsideOrThrow(file, "the certificate file", "it is a directory", "made it afresh", facility, say);
  return folder;
}

}  // namespace

struct LocalService::LookupGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool hold = false;
  bool closing = false;
  std::size_t releases = 0;
  std::size_t waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    if (!hold) return;
    ++waiting;
    cv.wait(lock, [&] { return releases > 0 || !hold || closing; });
    if (releases > 0) --releases;
    --waiting;
  }

  // Holds a reply back on the server's thread; false when the service ended first.
  bool holdBack(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    return !cv.wait_for(lock, delay, [&] { return closing; });
  }
};

std::filesystem::path LocalService::defaultFixturesDirectory() { return ORVANE_SERVICE_FIXTURES; }

LocalService::LocalService() : LocalService(Options{}) {}

LocalService::LocalService(Options options)
    : stateFile_(options.stateFile),
      facility_(options.facility),
      say_(options.say),
      keepRecords_(options.keepRecords),
      configuration_(readFixture(options.fixtures / "remote-configuration.json")),
      serverList_(readFixture(options.fixtures / "server-list.json")),
      // a fixtures directory without the store's records: the store knows no application
      storeApps_(std::filesystem::exists(options.fixtures / "store-lookup.json")
                     ? readFixture(options.fixtures / "store-lookup.json")
                     : nlohmann::json::object()),
      gate_(std::make_shared<LookupGate>()),
      server_({.name = "the local service",
               .port = options.port,
               .certificateFolder = certificateFolderCleared(options.certificateFolder, facility_, say_),
               .ownFolderPrefix = options.ownCertificateFolderPrefix}) {
  loadState();
  server_.on("POST", "/data/server/", [this](const Request& request) { return answer(request); });
  server_.on("GET", "/lookup", [this, gate = gate_](const Request& request) {
    gate->pass();
    return lookup(request);
  });
}

LocalService::~LocalService() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->closing = true;
  }
  gate_->cv.notify_all();
}

void LocalService::setLookupReply(const std::string& storeID, std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  if (reply)
    lookupReplies_[storeID] = std::move(*reply);
  else
    lookupReplies_.erase(storeID);
}

void LocalService::holdLookups(bool hold) {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->hold = hold;
    if (!hold) gate_->releases = 0;
  }
  gate_->cv.notify_all();
}

void LocalService::releaseLookups(std::size_t count) {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->releases += count;
  }
  gate_->cv.notify_all();
}

std::size_t LocalService::heldLookups() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->waiting;
}

Reply LocalService::lookup(const Request& request) {
  const auto id = queryValue(request.query, "id").value_or("");
  std::lock_guard lock(mutex_);
  if (auto scripted = lookupReplies_.find(id); scripted != lookupReplies_.end()) return scripted->second;
  // the store's shape: a count and the matching results, none for an unknown identifier
  nlohmann::json results = nlohmann::json::array();
  if (storeApps_.is_object() && storeApps_.contains(id)) results.push_back(storeApps_[id]);
  return jsonReply(200, {{"resultCount", results.size()}, {"results", results}});
}

namespace {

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

}  // namespace

void LocalService::loadState() {
  if (!stateFile_) return;
  std::string why;
  platform::ReadFault fault = platform::ReadFault::damaged;
  const auto bytes = platform::readFile(*stateFile_, kMaximumStateBytes, &why, &fault);
  if (!bytes && fault == platform::ReadFault::missing) return;
  // not readable is the user's setting to mend, not damage
  if (!bytes && fault == platform::ReadFault::unreadable)
    throw std::runtime_error("cannot read the state file " + stateFile_->path().string() + ": " + why);
  std::optional<nlohmann::json> state;
  std::optional<std::string> damage = why;
  if (bytes) {
    state = platform::JSONObjectWithData(*bytes).value;
    damage = stateFault(state);
  }
  // the installs it knew get new tokens
  if (damage) return keepAsideOrThrow(*stateFile_, "the state file", *damage, "started afresh", facility_, say_);
  issued_ = (*state)["issued"].get<unsigned long>();
  for (const auto& [install, token] : (*state)["tokens"].items())
    if (tokens_.size() < kMaximumRememberedInstalls && token.is_string() && rememberable(install) &&
        rememberable(token.get_ref<const std::string&>()))
      tokens_[install] = token.get<std::string>();
}

void LocalService::saveStateLocked() const {
  if (!stateFile_) return;
  nlohmann::json state = {{"issued", issued_}, {"tokens", tokens_}};
  std::string error;
  // a lost state only costs the next run a new token; said where the damage lines go
  if (!platform::writeFileAtomically(*stateFile_, state.dump(), &error))
    (say_ ? say_ : sayOnStandardError)(facility_ + ": cannot save " + stateFile_->path().string() + ": " + error);
}

std::string LocalService::host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

void LocalService::setConfiguration(nlohmann::json configuration) {
  std::lock_guard lock(mutex_);
  configuration_ = std::move(configuration);
}

nlohmann::json LocalService::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

void LocalService::setServerList(nlohmann::json payload) {
  std::lock_guard lock(mutex_);
  serverList_ = std::move(payload);
  encipheredServerList_.reset();
}

void LocalService::setServersMember(std::optional<nlohmann::json> member) {
  std::lock_guard lock(mutex_);
  serversMember_ = std::move(member);
}

void LocalService::setMode(const std::string& callName, Mode mode) {
  std::lock_guard lock(mutex_);
  modes_[callName] = mode;
}

void LocalService::setReplyDelay(const std::string& callName, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_[callName] = delay;
}

std::vector<LocalService::Exchange> LocalService::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

Reply LocalService::answer(const Request& request) {
  const auto parsed = platform::JSONObjectWithData(request.body);
  if (!parsed.value || !parsed.value->is_object() || !parsed.value->contains("data") ||
      !(*parsed.value)["data"].is_string())
    return jsonReply(400, {{"error", "not an envelope"}});
  const nlohmann::json& envelope = *parsed.value;

  const auto bundle = envelope.contains("bb") && envelope["bb"].is_string()
                          ? std::optional<std::string>(envelope["bb"].get<std::string>())
                          : std::nullopt;
  const std::string key = exchangeKeyFor(bundle);

  Exchange exchange;
  exchange.envelope = envelope;
  exchange.token = request.header("cdn-ray-key");
  const auto plain = QVExtStore::qv_remove(envelope["data"].get<std::string>(), key);
  if (plain && !plain->empty()) {
    auto parameters = platform::JSONObjectWithData(*plain);
    if (parameters.value && parameters.value->is_object()) exchange.parameters = std::move(parameters.value);
  }

  std::string call;
  if (exchange.parameters)
    if (const auto c1 = exchange.parameters->find("c1"); c1 != exchange.parameters->end() && c1->is_string())
      call = c1->get<std::string>();

  std::string install = envelope.contains("in") && envelope["in"].is_string() ? envelope["in"].get<std::string>() : "";
  std::string token;
  ReplyParts parts;
  {
    std::lock_guard lock(mutex_);
    // a known installation keeps its identifier and token; a new one gets both
    if (install.empty()) install = "install-" + std::to_string(++issued_) + "-" + randomHex(6);
    if (const auto known = tokens_.find(install); known != tokens_.end()) {
      token = known->second;
    } else {
      token = "token-" + randomHex(12);
      if (rememberable(install) && tokens_.size() < kMaximumRememberedInstalls) {
        tokens_.emplace(install, token);
        saveStateLocked();
      }
    }
    exchange.issuedInstall = install;
    exchange.issuedToken = token;
    if (keepRecords_) exchanges_.push_back(exchange);
    parts = replyPartsLocked(call);
  }

  Reply reply;
  if (parts.mode == Mode::resetConnection) {
    // half of the declared body, then a reset
    reply.later = [](const Responder& responder) {
      responder.write(platform::https_server::replyHead(200, {}, 64, true) + std::string(32, 'x'));
      responder.abort();
    };
  } else if (parts.mode == Mode::notJSON) {
    reply.status = 502;
    reply.body = platform::toBytes("<html>bad gateway</html>");
  } else {
    nlohmann::json body = {{"in", install}};
    if (parts.result) {
      body["rp"] = QVExtStore::qv_add(parts.result->dump(), key);
    } else {
      body["error"] = "unknown call";
    }
    reply = jsonReply(200, body, {{"cdn-ray-key", token}});
  }
  // the service's end cuts a reply held back short
  if (parts.delay && !gate_->holdBack(*parts.delay)) reply.later = [](const Responder& responder) { responder.abort(); };
  return reply;
}

LocalService::ReplyParts LocalService::replyPartsLocked(const std::string& call) {
  ReplyParts parts;
  if (const auto mode = modes_.find(call); mode != modes_.end()) parts.mode = mode->second;
  if (const auto delay = delays_.find(call); delay != delays_.end()) parts.delay = delay->second;
  if (call == "sl") {
    parts.result = nlohmann::json::object();
    if (!serversMember_) {
      (*parts.result)["servers"] = encipheredServerListLocked();
    } else if (*serversMember_) {
      (*parts.result)["servers"] = **serversMember_;
    }
  } else if (call == "new") {
    parts.result = configuration_;
  }
  return parts;
}

// The cipher has no random part: the list enciphers to the same text each time.
const std::string& LocalService::encipheredServerListLocked() {
  if (!encipheredServerList_)
    encipheredServerList_ = QVExtStore::qv_add(serverList_.dump(), VPNServerManager::kServerListKey);
  return *encipheredServerList_;
}

}  // namespace orvane_service
