/*
 * Tests for how VPNServerManager reads server lists into its free and premium record arrays, and
 * what it posts and logs for each outcome. ServerListParse feeds JSON text or an enciphered
 * service reply straight to the manager. ServerListFetch runs a real fetch against a controlled
 * local service on the sandbox's event loop. Both fixtures observe the two load notifications and
 * keep the name of each post under a mutex. The shared manager keeps appending across calls in a
 * test, so cases that need empty lists build their own manager.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/testing/sandbox.h"
#include "service_client/string_cipher.h"
#include "tests/service_client/exchange_fixture.h"
#include "tests/tools/service_controls.h"
#include "vpn_core/server_list.h"

namespace {

using nlohmann::json;
using platform::testing::Sandbox;

// Records the name of each load notification in the order posted, so a case can check that exactly
// one of the two names came.
class ServerListParse : public ::testing::Test {
 protected:
  void SetUp() override {
    // One observer per name; the lambda captures which name it was registered for, so the record
    // tells the two notifications apart.
    for (const char* name : {VPNServerManager::kServersLoaded, VPNServerManager::kFailedToLoadServers})
      platform::NotificationCenter::defaultCenter().addObserver(name, [this, name](const auto&) {
        std::lock_guard lock(mutex);
        posts.push_back(name);
      });
  }
  std::vector<std::string> takePosts() {
    std::lock_guard lock(mutex);
    // Returns the names collected so far and empties the list, so each case sees only the posts
    // its own call caused.
    return std::exchange(posts, {});
  }
  std::vector<std::string> console() { return sandbox.consoleLines(); }
  static std::string enciphered(const std::string& payload) {
    // Enciphers a payload with the manager's server-list key, which is what decryptServerReply
    // expects in the reply's "servers" member; the "wrong key" cases use another key instead.
    return QVExtStore::qv_add(payload, VPNServerManager::kServerListKey);
  }

  Sandbox sandbox;
  // The shared instance: records from every parse in one test pile up here, which is why counts
  // are taken as differences or totals.
  std::shared_ptr<VPNServerManager> manager = VPNServerManager::shared();
  std::mutex mutex;
  std::vector<std::string> posts;
};

std::vector<std::string> cities(const VPNServerList& list) {
  std::vector<std::string> out;
  // "-" stands for a record with no city, so a missing city still shows up in the compared vector.
  for (const auto& s : list) out.push_back(s->city().value_or("-"));
  return out;
}

// Entries that are not objects are skipped at every level (country, city, server), and a "cities"
// that is not a list adds nothing. Records keep country, then city, then server order, and
// skipping logs nothing to the console.
TEST_F(ServerListParse, PremiumRecordsComeInCountryCityServerOrder) {
  const json payload = json::parse(R"({
    "premiumServers": {"countries": [
      {"cities": [{"servers": [{"city": "A1"}]}, {"servers": [{"city": "A2"}]}]},
      "not a country",
      {"cities": [{"servers": [{"city": "B1"}, 7]}, "not a city", {"servers": [{"city": "B2"}]}]},
      {"cities": "not a list"}
    ]},
    "freeServers": [{"city": "F1"}, "x", {"city": "F2"}]
  })");
  manager->parseServers(payload.dump());
  const auto premium = manager->premiumVPNServersArray();
  EXPECT_EQ(cities(premium), (std::vector<std::string>{"A1", "A2", "B1", "B2"}));
  for (const auto& s : premium) {
    EXPECT_TRUE(s->isPremium());
    EXPECT_FALSE(s->isAutoSelect());
  }
  const auto free = manager->freeVPNServersArray();
  EXPECT_EQ(cities(free), (std::vector<std::string>{"F1", "F2"}));
  EXPECT_FALSE(free[0]->isPremium());
  EXPECT_TRUE(console().empty());
}

// Each member is taken only when its JSON type fits. loadPercent accepts any number (integer 42
// becomes 42.0) but not a string or Boolean. psk comes only from a string at credentials.psk.psk,
// and address only from a string.
TEST_F(ServerListParse, MembersAreTakenOnlyWithTheirType) {
  struct Case {
    json server;
    std::optional<double> load;
    std::optional<std::string> psk, address;
  };
  const std::vector<Case> cases = {
      {{{"loadPercent", 42}, {"address", "a"}, {"credentials", {{"psk", {{"psk", "k"}}}}}}, 42.0, "k", "a"},
      {{{"loadPercent", 42.5}}, 42.5, std::nullopt, std::nullopt},
      {{{"loadPercent", "42"}, {"address", 5}}, std::nullopt, std::nullopt, std::nullopt},
      {{{"loadPercent", true}}, std::nullopt, std::nullopt, std::nullopt},
      {{{"credentials", {{"psk", "flat"}}}}, std::nullopt, std::nullopt, std::nullopt},
      {{{"credentials", {{"psk", {{"psk", 9}}}}}}, std::nullopt, std::nullopt, std::nullopt},
      {{{"credentials", "x"}}, std::nullopt, std::nullopt, std::nullopt},
      {json::object(), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The second argument becomes isPremium, as the "full" record built with false shows.
    const auto s = VPNServer::initWithDictionary(c.server, true);
    EXPECT_EQ(s->loadPercent(), c.load) << c.server;
    EXPECT_EQ(s->psk(), c.psk) << c.server;
    EXPECT_EQ(s->address(), c.address) << c.server;
  }
  const auto full = VPNServer::initWithDictionary(
      {{"countryCode", "DE"}, {"country", "Germany"}, {"city", "Berlin"}, {"title", "Berlin 1"}}, false);
  EXPECT_EQ(full->countryCode(), "DE");
  EXPECT_EQ(full->country(), "Germany");
  EXPECT_EQ(full->city(), "Berlin");
  EXPECT_EQ(full->title(), "Berlin 1");
  EXPECT_FALSE(full->isPremium());
}

// Every member a record reads, in one comparable value.
auto fieldsOf(const VPNServer& s) {
  // Packing every accessor into one tuple lets a single EXPECT_EQ compare two records and print
  // both when they differ.
  return std::make_tuple(s.countryCode(), s.country(), s.city(), s.loadPercent(), s.address(), s.title(), s.psk(),
                         s.isPremium());
}

// A payload's records take their texts out of the parsed list; they hold what reading each
// server object on its own gives.
TEST_F(ServerListParse, RecordsOfAPayloadHoldWhatEachServerObjectHolds) {
  const std::vector<json> servers = {
      {{"countryCode", "DE"}, {"country", "Germany"}, {"city", "Berlin"}, {"loadPercent", 12.5},
       {"address", "de-ber-1.vpn.orvane.test"}, {"title", "Berlin 1, the first of them"},
       {"credentials", {{"psk", {{"psk", "a secret longer than a short text"}}}}}},
      {{"city", 5}, {"address", "x"}, {"title", ""}, {"credentials", {{"psk", "flat"}}}},
      json::object(),
  };
  // The same three server objects go into the free list and into the one city of the premium list,
  // so both reading paths are checked against reading each object alone.
  const json payload = {{"freeServers", servers},
                        {"premiumServers", {{"countries", {{{"cities", {{{"servers", servers}}}}}}}}}};
  manager->parseServers(payload.dump());
  for (const bool premium : {false, true}) {
    const auto records = premium ? manager->premiumVPNServersArray() : manager->freeVPNServersArray();
    ASSERT_EQ(records.size(), servers.size());
    // Premium records are compared with objects built with premium set to true, so isPremium is
    // part of the match.
    for (size_t i = 0; i < servers.size(); ++i)
      EXPECT_EQ(fieldsOf(*records[i]), fieldsOf(*VPNServer::initWithDictionary(servers[i], premium))) << i;
  }
}

// The list is read as it is parsed, never held whole: what it gives is still what its parsed
// value holds, a member given twice counting as its last, and a list that fails to read anywhere
// gives nothing, even of the records before the fault.
TEST_F(ServerListParse, ListsAsTheirParsedValueHoldsThem) {
  // city, address, load and psk of each record
  const auto summary = [](const VPNServerList& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
      out.push_back(s->city().value_or("-") + "|" + s->address().value_or("-") + "|" +
                    (s->loadPercent() ? std::to_string(*s->loadPercent()) : "-") + "|" + s->psk().value_or("-"));
    return out;
  };
  const auto premium = [](const std::string& countries) {
    return R"({"premiumServers":{"countries":)" + countries + "}}";
  };
  // 600 nested empty arrays; the case using this expects the read to fail and give no records,
  // just like the syntax error and trailing-text cases.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string text;
    bool read;
    std::vector<std::string> free, premium;
  };
  // Repeated members count as their last value: the second freeServers wins, and a last
  // freeServers that is not a list leaves nothing. Inside a server the last city (5) is not text,
  // so it is dropped, while address ends up "y". The last "servers" of a city being 7 drops city
  // C. A nested array inside servers is skipped. Lists are only found where they belong: one under
  // "x" or inside a server is ignored. The last three cases fail, and even record A, read before
  // the fault, is not kept.
  const std::vector<Case> cases = {
      {R"({"freeServers":[{"city":"A"}],"freeServers":[{"city":"B"}]})", true, {"B|-|-|-"}, {}},
      {R"({"freeServers":[{"city":"A"}],"freeServers":"none"})", true, {}, {}},
      {R"({"freeServers":[{"city":"A","city":5,"address":"x","address":"y","loadPercent":1,"loadPercent":"2"}]})",
       true, {"-|y|-|-"}, {}},
      {R"({"freeServers":[{"credentials":{"psk":{"psk":"k"}},"credentials":{"psk":{"psk":"k2","psk":3}}},
                          {"credentials":{"psk":{"psk":"k"},"psk":{"psk":"k2"}},"loadPercent":1,"loadPercent":2.5}]})",
       true, {"-|-|-|-", "-|-|2.500000|k2"}, {}},
      {premium(R"([{"cities":[{"servers":[{"city":"A"}]}],"cities":[{"servers":[{"city":"B"}]}]},
                   {"cities":[{"servers":[{"city":"C"}],"servers":7},{"servers":[{"city":"D"},[{"city":"E"}]]}]}])"),
       true, {}, {"B|-|-|-", "D|-|-|-"}},
      {R"({"premiumServers":{"countries":[{"cities":[{"servers":[{"city":"A"}]}]}],"countries":[]}})", true, {}, {}},
      {R"({"premiumServers":{"countries":[{"cities":[{"servers":[{"city":"A"}]}]}]},
          "premiumServers":{"countries":[{"cities":[{"servers":[{"city":"B"}]}]}]}})",
       true, {}, {"B|-|-|-"}},
      // the lists' names count only where they belong
      {R"({"x":{"freeServers":[{"city":"A"}]},"freeServers":[{"premiumServers":{"countries":[]},"city":"B"}]})", true,
       {"B|-|-|-"}, {}},
      {R"({"freeServers":[{"city":"A"}],"x":tru})", false, {}, {}},
      {R"({"freeServers":[{"city":"A"}],"x":)" + deep + "}", false, {}, {}},
      {R"({"freeServers":[{"city":"A"}]} [])", false, {}, {}},
  };
  for (const auto& c : cases) {
    // A fresh manager per case, so the lists hold only this text's records rather than piling up
    // in the shared one.
    auto fresh = std::make_shared<VPNServerManager>();
    EXPECT_EQ(fresh->parseServers(c.text), c.read) << c.text;
    EXPECT_EQ(summary(fresh->freeVPNServersArray()), c.free) << c.text;
    EXPECT_EQ(summary(fresh->premiumVPNServersArray()), c.premium) << c.text;
    if (c.read) {
      // and the same from the parsed value, member by member
      const json value = json::parse(c.text);
      VPNServerList free;
      if (value.contains("freeServers") && value["freeServers"].is_array())
        for (const auto& server : value["freeServers"])
          if (server.is_object()) free.push_back(VPNServer::initWithDictionary(server, false));
      EXPECT_EQ(summary(free), c.free) << c.text;
      auto fromValue = std::make_shared<VPNServerManager>();
      // parsePremiumServers takes a pointer to the member; nullptr when it is absent, which must
      // give an empty premium list.
      fromValue->parsePremiumServers(value.contains("premiumServers") ? &value["premiumServers"] : nullptr);
      EXPECT_EQ(summary(fromValue->premiumVPNServersArray()), c.premium) << c.text;
    }
  }
  // One "Servers not found" line for each of the three cases whose read fails; the cases that read
  // log nothing.
  EXPECT_EQ(console(), std::vector<std::string>(3, "Servers not found"));
}

// A reply that deciphers but does not read as a JSON object (wrong key, an array, not JSON) still
// posts serversLoaded, logs "Servers not found" and adds nothing. Non-UTF-8 plaintext, a missing
// or non-text "servers", a result that is not an object, no result, or an error all post
// failedToLoadServers without a console line. An error wins even when the result holds a good
// list.
TEST_F(ServerListParse, OutcomesAndTheirNotifications) {
  const std::string oneServer = json{{"freeServers", {{{"city", "F"}}}}}.dump();
  struct Case {
    std::string name;
    std::optional<json> result;
    std::optional<platform::Error> error;
    std::string post;
    bool serversNotFound;
    size_t added;
    std::optional<std::string> failure;  // what lastLoadFailure() says then
  };
  const std::vector<Case> cases = {
      {"a list", json{{"servers", enciphered(oneServer)}}, std::nullopt, "serversLoaded", false, 1, std::nullopt},
      {"no lists in it", json{{"servers", enciphered("{}")}}, std::nullopt, "serversLoaded", false, 0, std::nullopt},
      {"wrong key", json{{"servers", QVExtStore::qv_add(oneServer, "another key, thirty-two chars..")}},
       std::nullopt, "serversLoaded", true, 0, "the server list could not be deciphered"},
      {"an array", json{{"servers", enciphered("[1]")}}, std::nullopt, "serversLoaded", true, 0,
       "the deciphered server list is not a JSON object"},
      {"not JSON", json{{"servers", enciphered("nope")}}, std::nullopt, "serversLoaded", true, 0,
       "the deciphered server list is not a JSON object"},
      {"not UTF-8", json{{"servers", enciphered("\xff\xfe")}}, std::nullopt, "failedToLoadServers", false, 0,
       "the server list did not decipher to text"},
      {"no servers", json::object(), std::nullopt, "failedToLoadServers", false, 0,
       "the service's reply held no server list"},
      {"servers not a text", json{{"servers", {1}}}, std::nullopt, "failedToLoadServers", false, 0,
       "the service's reply held no server list"},
      {"result not an object", json::array({json{{"servers", enciphered(oneServer)}}}), std::nullopt,
       "failedToLoadServers", false, 0, "the service's reply held no server list"},
      {"no result", std::nullopt, std::nullopt, "failedToLoadServers", false, 0,
       "the service's reply held no result"},
      {"an error", json{{"servers", enciphered(oneServer)}}, platform::Error{"NSURLErrorDomain", -1001, "timed out"},
       "failedToLoadServers", false, 0, "timed out"},
  };
  for (const auto& c : cases) {
    // The shared manager keeps earlier cases' records, so the records added are measured against
    // this count.
    const auto before = manager->freeVPNServersArray().size();
    const auto linesBefore = console().size();
    manager->decryptServerReply(c.result, c.error);
    EXPECT_EQ(takePosts(), std::vector<std::string>{c.post}) << c.name;
    const auto lines = console();
    // The console keeps every earlier case's lines too, so only the lines added by this call are
    // counted.
    EXPECT_EQ(lines.size() - linesBefore, c.serversNotFound ? 1u : 0u) << c.name;
    // back() is only called when there is a line, so a missing line fails the count above instead
    // of reading past an empty vector.
    if (c.serversNotFound && !lines.empty()) {
      EXPECT_EQ(lines.back(), "Servers not found") << c.name;
    }
    EXPECT_EQ(manager->freeVPNServersArray().size() - before, c.added) << c.name;
    EXPECT_EQ(manager->lastLoadFailure(), c.failure) << c.name;
  }
}

// A second thread keeps polling the free list while twenty parses each append 50 records. Any size
// that is not a multiple of 50 means a reader saw an append half done. The total has to be 20 × 50
// = 1000.
TEST_F(ServerListParse, ReadersNeverSeeHalfAnAppend) {
  json servers = json::array();
  for (int i = 0; i < 50; ++i) servers.push_back({{"city", std::to_string(i)}});
  const std::string payload = json{{"freeServers", servers}}.dump();
  std::atomic<bool> stop{false};
  std::atomic<bool> sawHalf{false};
  std::thread reader([&] {
    // stop is atomic so the reader sees it and leaves its loop before the join.
    while (!stop)
      if (manager->freeVPNServersArray().size() % 50 != 0) sawHalf = true;
  });
  for (int i = 0; i < 20; ++i) manager->parseServers(payload);
  stop = true;
  reader.join();
  EXPECT_FALSE(sawHalf);
  EXPECT_EQ(manager->freeVPNServersArray().size(), 1000u);
}

// Through the real exchange with the local service.
class ServerListFetch : public ::testing::Test {
 protected:
  ServerListFetch() {
    for (const char* name : {VPNServerManager::kServersLoaded, VPNServerManager::kFailedToLoadServers})
      platform::NotificationCenter::defaultCenter().addObserver(name, [this, name](const auto&) {
        std::lock_guard lock(mutex);
        posts.push_back({name, platform::isMainThread()});
      });
  }
  // Counts the posts, starts a fetch, then runs the sandbox loop until a new post arrives. Returns
  // that post's name and whether it came on the main thread.
  std::pair<std::string, bool> fetch() {
    const auto count = [this] {
      std::lock_guard lock(mutex);
      return posts.size();
    };
    const auto before = count();
    VPNServerManager::shared()->fetchServers();
    sandbox.loop().runUntil([&] { return count() > before; });
    std::lock_guard lock(mutex);
    return posts.back();
  }

  // the tests' own list, with the malformed records the parser has to skip
  service_testing::ControlledService service{{.fixtures = ORVANE_TEST_FIXTURES}};
  // The sandbox is pointed at the controlled service's host and certificate, so the fetch reaches
  // it.
  Sandbox sandbox{service_testing::optionsFor(service.host(), service.certificateFile())};
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> posts;
};

TEST_F(ServerListFetch, FixtureListArrivesAndASecondFetchDoublesIt) {
  // false: the expected serversLoaded post arrives off the main thread.
  EXPECT_EQ(fetch(), std::make_pair(std::string("serversLoaded"), false));
  const auto premium = VPNServerManager::shared()->premiumVPNServersArray();
  EXPECT_EQ(cities(premium), (std::vector<std::string>{"New York", "New York", "Dallas", "Frankfurt", "Frankfurt",
                                                       "Tokyo"}));
  EXPECT_EQ(premium[0]->psk(), "ny-1-secret");
  EXPECT_EQ(premium[1]->psk(), std::nullopt);          // credentials.psk is flat
  EXPECT_EQ(premium[1]->loadPercent(), std::nullopt);  // a text
  EXPECT_EQ(premium[4]->address(), std::nullopt);
  EXPECT_EQ(premium[4]->loadPercent(), std::nullopt);  // a Boolean
  EXPECT_EQ(VPNServerManager::shared()->freeVPNServersArray().size(), 1u);

  // A second fetch appends to the shared lists rather than replacing them: six premium records
  // become twelve.
  fetch();
  const auto twice = VPNServerManager::shared()->premiumVPNServersArray();
  ASSERT_EQ(twice.size(), 12u);
  // Compares pointers: record 6 is a new object from the second fetch, even though its contents
  // match record 0.
  EXPECT_NE(twice[0], twice[6]);  // a second record, not the same one
  EXPECT_EQ(twice[0]->address(), twice[6]->address());
}

// The same outcomes as in OutcomesAndTheirNotifications, now reached through the exchange. A wrong
// key still posts serversLoaded, and in every case the premium list stays empty.
TEST_F(ServerListFetch, FailuresThroughTheExchange) {
  struct Case {
    std::string name;
    std::optional<json> servers;
    std::optional<service_testing::Mode> mode;
    std::string post;
  };
  const std::vector<Case> cases = {
      {"wrong key", json(QVExtStore::qv_add("{}", "not the server-list key")), std::nullopt, "serversLoaded"},
      {"plaintext not UTF-8",
       json(QVExtStore::qv_add("\xc3\x28", VPNServerManager::kServerListKey)), std::nullopt, "failedToLoadServers"},
      {"no servers member", std::nullopt, std::nullopt, "failedToLoadServers"},
      {"transfer fails", json("x"), service_testing::Mode::resetConnection, "failedToLoadServers"},
  };
  for (const auto& c : cases) {
    service.setServersMember(c.servers);
    // Cases without a mode set "sl" back to answering, so a reset from an earlier case does not
    // carry over.
    service.setMode("sl", c.mode.value_or(service_testing::Mode::answer));
    EXPECT_EQ(fetch().first, c.post) << c.name;
    EXPECT_TRUE(VPNServerManager::shared()->premiumVPNServersArray().empty()) << c.name;
  }
}

}  // namespace
