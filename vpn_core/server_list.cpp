#include "vpn_core/server_list.h"

#include "platform/foundation/console.h"
#include "platform/foundation/json.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process.h"
#include "service_client/service_exchange.h"
#include "service_client/string_cipher.h"

using nlohmann::json;

// Records out of the JSON events of a list, of its "premiumServers" object or of one server
// object, as they are read: nothing of the whole list is held but its records. Each member is
// taken only with its type, and a member given twice counts as its last, as a parsed value
// keeps it: at the later one's name, what the earlier one gave is dropped.
class ServerListReader {
 public:
  enum class Start { list, premiumServers, server };  // what the value read is

  ServerListReader(Start start, bool isPremium) : start_(start), isPremium_(isPremium) {}

  VPNServerList free, premium;
  bool isObject = false;  // the value read is an object

  bool null() { return true; }
  bool boolean(bool) { return true; }  // a Boolean is no number here
  bool number_integer(json::number_integer_t value) { return number(static_cast<double>(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return number(static_cast<double>(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return number(value); }
  bool binary(json::binary_t&) { return true; }
  bool string(json::string_t& value) {
    if (std::optional<std::string>* field = skipped_ ? nullptr : textField()) *field = value;
    return true;
  }

  bool start_object(std::size_t) {
    const In in = skipped_ ? In::skipped : objectHere();
    if (in == In::skipped) return skip();
    if (frames_.empty()) isObject = true;
    if (in == In::server) {
      current_ = VPNServer::Fields{};
      current_.isPremium = frames_.empty() ? isPremium_ : frames_.back().in == In::servers;
    }
    frames_.push_back({in, premium.size()});
    return true;
  }

  bool start_array(std::size_t) {
    const In in = skipped_ ? In::skipped : arrayHere();
    if (in == In::skipped) return skip();
    frames_.push_back({in, premium.size()});
    return true;
  }

  bool end_object() {
    if (skipped_) return unskip();
    if (frames_.back().in == In::server) {
      VPNServerList& list = current_.isPremium ? premium : free;
      list.push_back(std::make_shared<VPNServer>(std::move(current_)));
    }
    frames_.pop_back();
    return true;
  }

  bool end_array() {
    if (skipped_) return unskip();
    frames_.pop_back();
    return true;
  }

  bool key(json::string_t& name) {
    if (skipped_) return true;
    const std::string_view k = name;
    const Frame& frame = frames_.back();
    next_ = Next::other;
    switch (frame.in) {
      case In::list:
        if (k == "freeServers") {
          next_ = Next::freeServers;
          free.clear();
        } else if (k == "premiumServers") {
          next_ = Next::premiumServers;
          premium.clear();
        }
        break;
      case In::premiumServers: listNamed(k, "countries", Next::countries, frame); break;
      case In::country: listNamed(k, "cities", Next::cities, frame); break;
      case In::city: listNamed(k, "servers", Next::servers, frame); break;
      case In::server:
        next_ = serverMember(k);
        if (next_ == Next::loadPercent) current_.loadPercent.reset();
        else if (next_ == Next::credentials) current_.psk.reset();
        else if (std::optional<std::string>* field = textField()) field->reset();
        break;
      case In::credentials:
      case In::psk:
        if (k == "psk") {
          next_ = Next::psk;
          current_.psk.reset();
        }
        break;
      default: break;
    }
    return true;
  }

 private:
  // where the reading is: the containers that give records, and "skipped" for any other
  enum class In { list, freeServers, premiumServers, countries, country, cities, city, servers, server,
                  credentials, psk, skipped };
  // what the member whose name was read last is to the object that holds it
  enum class Next { other, freeServers, premiumServers, countries, cities, servers, countryCode, country, city,
                    loadPercent, address, title, credentials, psk };
  struct Frame {
    In in;
    std::size_t firstPremium;  // the premium records from here on come from this container
  };

  // what an object or an array that starts here is
  In objectHere() const {
    if (frames_.empty())
      return start_ == Start::list ? In::list : start_ == Start::premiumServers ? In::premiumServers : In::server;
    switch (frames_.back().in) {
      case In::freeServers:
      case In::servers: return In::server;
      case In::countries: return In::country;
      case In::cities: return In::city;
      case In::list: return next_ == Next::premiumServers ? In::premiumServers : In::skipped;
      case In::server: return next_ == Next::credentials ? In::credentials : In::skipped;
      case In::credentials: return next_ == Next::psk ? In::psk : In::skipped;
      default: return In::skipped;
    }
  }
  In arrayHere() const {
    if (frames_.empty()) return In::skipped;
    switch (frames_.back().in) {
      case In::list: return next_ == Next::freeServers ? In::freeServers : In::skipped;
      case In::premiumServers: return next_ == Next::countries ? In::countries : In::skipped;
      case In::country: return next_ == Next::cities ? In::cities : In::skipped;
      case In::city: return next_ == Next::servers ? In::servers : In::skipped;
      default: return In::skipped;
    }
  }

  bool skip() {
    ++skipped_;
    return true;
  }
  bool unskip() {
    --skipped_;
    return true;
  }

  static Next serverMember(std::string_view k) {
    if (k == "countryCode") return Next::countryCode;
    if (k == "country") return Next::country;
    if (k == "city") return Next::city;
    if (k == "loadPercent") return Next::loadPercent;
    if (k == "address") return Next::address;
    if (k == "title") return Next::title;
    if (k == "credentials") return Next::credentials;
    return Next::other;
  }

  void listNamed(std::string_view k, std::string_view name, Next list, const Frame& frame) {
    if (k != name) return;
    next_ = list;
    premium.erase(premium.begin() + static_cast<std::ptrdiff_t>(frame.firstPremium), premium.end());
  }

  // the field that a text read now fills, if any
  std::optional<std::string>* textField() {
    if (frames_.empty()) return nullptr;
    const In in = frames_.back().in;
    if (in == In::psk) return next_ == Next::psk ? &current_.psk : nullptr;
    if (in != In::server) return nullptr;
    switch (next_) {
      case Next::countryCode: return &current_.countryCode;
      case Next::country: return &current_.country;
      case Next::city: return &current_.city;
      case Next::address: return &current_.address;
      case Next::title: return &current_.title;
      default: return nullptr;
    }
  }

  bool number(double value) {
    if (!skipped_ && !frames_.empty() && frames_.back().in == In::server && next_ == Next::loadPercent)
      current_.loadPercent = value;
    return true;
  }

  const Start start_;
  const bool isPremium_;
  std::vector<Frame> frames_;
  std::size_t skipped_ = 0;  // the depth inside a container that gives nothing
  Next next_ = Next::other;
  VPNServer::Fields current_;
};

namespace {

// The member when it is of the wanted kind, else none.
const json* member(const json& object, const char* name, json::value_t kind) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it != object.end() && it->type() == kind ? &*it : nullptr;
}

// Hands a parsed value to a reader as reading its text would (an object's members in the value's
// order: the records do not depend on it).
void replay(const json& value, ServerListReader& reader) {
  switch (value.type()) {
    case json::value_t::object:
      reader.start_object(value.size());
      for (const auto& [name, inner] : value.items()) {
        json::string_t key = name;
        reader.key(key);
        replay(inner, reader);
      }
      reader.end_object();
      break;
    case json::value_t::array:
      reader.start_array(value.size());
      for (const auto& element : value) replay(element, reader);
      reader.end_array();
      break;
    case json::value_t::string: {
      json::string_t text = value.get_ref<const json::string_t&>();
      reader.string(text);
      break;
    }
    case json::value_t::number_integer: reader.number_integer(value.get<json::number_integer_t>()); break;
    case json::value_t::number_unsigned: reader.number_unsigned(value.get<json::number_unsigned_t>()); break;
    case json::value_t::number_float: reader.number_float(value.get<json::number_float_t>(), {}); break;
    default: break;  // null, Booleans and binary give nothing
  }
}

}  // namespace

std::shared_ptr<VPNServer> VPNServer::initWithDictionary(const json& server, bool isPremium) {
  ServerListReader reader(ServerListReader::Start::server, isPremium);
  replay(server, reader);
  VPNServerList& made = isPremium ? reader.premium : reader.free;
  if (!made.empty()) return made.front();
  Fields none;  // not an object: a record with every field absent
  none.isPremium = isPremium;
  return std::make_shared<VPNServer>(std::move(none));
}

std::shared_ptr<VPNServerManager> VPNServerManager::shared() {
  return platform::Process::current().shared<VPNServerManager>([] { return std::make_shared<VPNServerManager>(); });
}

void VPNServerManager::fetchServers() {
  auto self = shared();
  QVServerConnect::qv_callNow("sl", std::nullopt, [self](auto result, auto error) {
    self->decryptServerReply(result, error);
  });
}

void VPNServerManager::decryptServerReply(const std::optional<json>& result, const std::optional<platform::Error>& error) {
  auto& center = platform::NotificationCenter::defaultCenter();
  std::optional<std::string> payload;
  std::string failure;
  if (error) {
    failure = error->localizedDescription.empty() ? "the exchange failed" : error->localizedDescription;
  } else if (!result) {
    failure = "the service's reply held no result";
  } else if (const json* servers = member(*result, "servers", json::value_t::string)) {
    // read where it lies: the list runs to megabytes
    payload = QVExtStore::remove(servers->get_ref<const std::string&>(), kServerListKey);
    if (!payload) failure = "the server list did not decipher to text";
  } else {
    failure = "the service's reply held no server list";
  }
  if (!payload) {
    {
      std::lock_guard lock(mutex_);
      lastFailure_ = failure;
    }
    center.post(kFailedToLoadServers);
    return;
  }
  // a list that cannot be read is still announced as loaded; only its reason is kept
  const bool read = parseServers(*payload);
  {
    std::lock_guard lock(mutex_);
    if (read)
      lastFailure_.reset();
    else  // a cipher that fails gives the empty text
      lastFailure_ = payload->empty() ? "the server list could not be deciphered"
                                      : "the deciphered server list is not a JSON object";
  }
  center.post(kServersLoaded);
}

std::optional<std::string> VPNServerManager::lastLoadFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

bool VPNServerManager::parseServers(const std::string& payload) {
  // read as it is parsed: the list runs to megabytes, and a parsed value of it would be thrown away
  ServerListReader reader(ServerListReader::Start::list, false);
  if (platform::JSONReadEvents(payload, reader) || !reader.isObject) {
    platform::console("Servers not found");
    return false;
  }
  append(std::move(reader.free), {});
  append({}, std::move(reader.premium));
  return true;
}

void VPNServerManager::parsePremiumServers(const json* premiumServers) {
  if (!premiumServers) return;
  ServerListReader reader(ServerListReader::Start::premiumServers, true);
  replay(*premiumServers, reader);
  append({}, std::move(reader.premium));
}

void VPNServerManager::append(VPNServerList free, VPNServerList premium) {
  std::lock_guard lock(mutex_);
  free_.insert(free_.end(), std::make_move_iterator(free.begin()), std::make_move_iterator(free.end()));
  premium_.insert(premium_.end(), std::make_move_iterator(premium.begin()), std::make_move_iterator(premium.end()));
}

VPNServerList VPNServerManager::freeVPNServersArray() const {
  std::lock_guard lock(mutex_);
  return free_;
}

VPNServerList VPNServerManager::premiumVPNServersArray() const {
  std::lock_guard lock(mutex_);
  return premium_;
}

std::shared_ptr<VPNServer> randomConnectableServer(const VPNServerList& servers, platform::RandomSource& random) {
  VPNServerList connectable;
  for (const auto& server : servers)
    if (server->address()) connectable.push_back(server);
  const VPNServerList& pool = connectable.empty() ? servers : connectable;
  if (pool.empty()) return nullptr;
  return pool[random.uniformIndex(pool.size())];
}
