/*
 * Exercises QVServerConnect's call path end to end. Each test drives a call through callAndWait
 * inside a Sandbox, then inspects what the controlled service logged (the envelope and the
 * deciphered parameters), what a scripted LoopbackServer was sent, and what landed in the
 * keychain. ExchangeWithService checks the request shape and the install identifier and token kept
 * across a relaunch. ScriptedReplies feeds one canned reply at a time to fix reply parsing, error
 * domains and the rules for storing and resending the token. The keychain and deciphering helpers
 * read with the service name and kKey that the tests expect the client to use.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/network/url_error.h"
#include "platform/security/keychain_wrapper.h"
#include "platform/testing/loopback_server.h"
#include "platform/testing/request_recorder.h"
#include "service_client/string_cipher.h"
#include "tests/service_client/exchange_fixture.h"
#include "tests/tools/service_controls.h"

namespace {

using nlohmann::json;
using platform::testing::LoopbackReply;
using platform::testing::LoopbackRequest;
using platform::testing::LoopbackServer;
using platform::testing::Sandbox;
using service_testing::callAndWait;

// Cipher key given to QVExtStore in both directions: qv_add builds scripted reply payloads, and
// qv_remove opens request data and raw results, so every deciphering assertion depends on it
// matching.
const std::string kKey = "com.orvane.vpn~~~~~~~~~~~~~~~~~~";

// Reads one account under the service name the tests expect the client to write; an absent entry
// comes back as nullopt, which the token tests compare against directly.
std::optional<std::string> keychain(const std::string& account) {
  return platform::KeychainWrapper("com.orvane.vpn").get(account);
}

// Recovers the parameters a scripted server received: the body is a JSON envelope whose "data"
// member is a string enciphered with kKey, and the dereference requires qv_remove to have
// succeeded.
json decipheredParameters(const LoopbackRequest& request) {
  const json envelope = json::parse(platform::toString(request.body));
  return json::parse(*QVExtStore::qv_remove(envelope["data"].get<std::string>(), kKey));
}

// Against the local stand-in of the service: what a first and a later call send and keep.
class ExchangeWithService : public ::testing::Test {
 protected:
  // Records each POST to /data/server/ at the HTTP level, so header assertions see the raw request
  // alongside the service's own decoded exchange log.
  ExchangeWithService() { requests.wrap(service.server(), "POST", "/data/server/"); }

  service_testing::ControlledService service;
  platform::testing::RequestRecorder requests;
  // Declared after service because it needs that service's host and certificate file, and members
  // are built in declaration order.
  Sandbox sandbox{service_testing::optionsFor(service.host(), service.certificateFile())};
};

TEST_F(ExchangeWithService, FirstCallSendsTheEnvelopeAndKeepsWhatTheServiceIssues) {
  auto outcome = callAndWait(sandbox, "sl");
  ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription;
  // A single call must complete exactly once and off the main thread.
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.onMainThread);
  ASSERT_TRUE(outcome.result && outcome.result->is_object());
  EXPECT_TRUE((*outcome.result)["servers"].is_string());  // "sl" gives the deciphered, parsed result

  // Only the three headers the client sets are compared, in order; with no token stored yet,
  // cdn-ray-key carries "-".
  const auto request = requests.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/data/server/");
  std::vector<std::string> ours;
  for (const auto& [name, value] : request.headers)
    if (name == "Content-Type" || name == "Accept" || name == "cdn-ray-key") ours.push_back(name + ": " + value);
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/json", "Accept: application/json",
                                            "cdn-ray-key: -"}));

  const auto exchange = service.exchanges().at(0);
  const json& envelope = exchange.envelope;
  EXPECT_EQ(envelope["bb"], "com.orvane.vpn");
  EXPECT_EQ(envelope["system"], "ios");
  EXPECT_EQ(envelope["version"], "1.0");
  // No install identifier has been issued yet, so the first envelope must leave "in" out entirely
  // rather than send it empty.
  EXPECT_FALSE(envelope.contains("in"));
  ASSERT_TRUE(exchange.parameters);
  const json& params = *exchange.parameters;
  EXPECT_EQ(params["c1"], "sl");
  for (const auto* member : {"d1", "sv", "d2", "lan", "lc1", "lc2", "zone", "n1", "tm"})
    EXPECT_TRUE(params.contains(member)) << member;
  // "ap" appears only once setExts has supplied a value, as the override test shows.
  EXPECT_FALSE(params.contains("ap"));

  // What the service issued in this exchange must be exposed by neExtKey and also persisted: the
  // identifier under "index" and the token under "tag1".
  EXPECT_EQ(QVServerConnect::neExtKey(), exchange.issuedInstall);
  EXPECT_EQ(keychain("index"), exchange.issuedInstall);
  EXPECT_EQ(keychain("tag1"), exchange.issuedToken);

  // the next launch sends both back
  sandbox.relaunch();
  // neExtKey must still return the issued identifier after the relaunch, before any new exchange
  // has happened.
  EXPECT_EQ(QVServerConnect::neExtKey(), exchange.issuedInstall);
  ASSERT_FALSE(callAndWait(sandbox, "new").error);
  const auto second = service.exchanges().at(1);
  // The second exchange returns the identifier in the envelope's "in" and the token as the service
  // receives it.
  EXPECT_EQ(second.envelope["in"], exchange.issuedInstall);
  EXPECT_EQ(second.token, exchange.issuedToken);
}

TEST_F(ExchangeWithService, NewGivesTheResultStillEnciphered) {
  // For "new" the completion gets the enciphered string itself, so the test deciphers it and
  // expects the exact configuration back.
  const json configuration = {{"u.f.e", "5"}};
  service.setConfiguration(configuration);
  auto outcome = callAndWait(sandbox, "new");
  ASSERT_TRUE(outcome.result && outcome.result->is_string());
  EXPECT_EQ(json::parse(*QVExtStore::qv_remove(outcome.result->get<std::string>(), kKey)), configuration);
}

TEST_F(ExchangeWithService, CallerParametersOverrideDeviceOnesButNotTheCallName) {
  // setExts makes the next parameters carry "ap". Caller members such as d1 and x override or
  // extend the device ones, but c1 stays the call name given to callAndWait.
  QVServerConnect::setExts("extra");
  callAndWait(sandbox, "sl", json{{"d1", "Caller's phone"}, {"c1", "other"}, {"x", 1}});
  const auto params = *service.exchanges().at(0).parameters;
  EXPECT_EQ(params["d1"], "Caller's phone");
  EXPECT_EQ(params["c1"], "sl");
  EXPECT_EQ(params["x"], 1);
  EXPECT_EQ(params["ap"], "extra");
  // parameters that are not an object are ignored
  callAndWait(sandbox, "sl", json::array({1, 2}));
  // The device's own d1 value in this sandbox is "iPhone", so seeing it here shows the array
  // contributed nothing.
  EXPECT_EQ(service.exchanges().at(1).parameters->at("d1"), "iPhone");
}

TEST_F(ExchangeWithService, TransferFailureReachesTheCompletion) {
  // The service resets the connection for "sl", so the failure arrives as a URL-domain error,
  // once, with no result.
  service.setMode("sl", service_testing::Mode::resetConnection);
  auto outcome = callAndWait(sandbox, "sl");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, platform::NSURLErrorDomain);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.calls, 1);
}

TEST(ExchangeWithoutAService, NoCallNameFailsAtOnceAndSendsNothing) {
  LoopbackServer server;
  server.on("POST", "/data/server/", [](const LoopbackRequest&) { return LoopbackReply{}; });
  Sandbox sandbox(service_testing::optionsFor("127.0.0.1:" + std::to_string(server.port()), server.certificateFile()));
  int calls = 0;
  std::optional<platform::Error> error;
  bool onMain = false;
  // With no call name, the completion must run synchronously on the calling main thread with
  // exchangeError(), whose domain is "ADomain"; the server's empty reply is never asked for.
  QVServerConnect::qv_callNow(std::nullopt, std::nullopt, [&](auto result, auto e) {
    ++calls;
    error = e;
    onMain = platform::isMainThread();
    EXPECT_FALSE(result);
  });
  EXPECT_EQ(calls, 1);  // before qv_callNow returned
  EXPECT_TRUE(onMain);
  EXPECT_EQ(error, exchangeError());
  EXPECT_EQ(error->domain, "ADomain");
  // Drain the loop so any request that had been queued would reach the server before the count is
  // checked.
  sandbox.loop().runUntilIdle();
  EXPECT_EQ(server.requestCount(), 0u);
  QVServerConnect::qv_callNow(std::nullopt, std::nullopt, nullptr);  // no completion: nothing at all
}

TEST(ExchangeWithoutAService, MissingServiceHostIsABadURLOnTheBackground) {
  // A default Sandbox has no service host, so no URL can be built; the resulting error still
  // arrives off the main thread, like a transfer failure.
  Sandbox sandbox;
  auto outcome = callAndWait(sandbox, "sl");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, platform::NSURLErrorBadURL);
  EXPECT_FALSE(outcome.onMainThread);
}

// Against a scripted server: the reply handling, one reply at a time.
class ScriptedReplies : public ::testing::Test {
 protected:
  // Every POST gets whatever answer() last stored. beforeReply runs first under the same mutex, so
  // a test can change device state while the request is in flight.
  ScriptedReplies() {
    server.on("POST", "/data/server/", [this](const LoopbackRequest& request) {
      std::lock_guard lock(mutex);
      if (beforeReply) beforeReply();
      (void)request;
      return reply;
    });
  }
  // Replaces the canned reply wholesale, so headers or status from an earlier case never carry
  // over into the next; the mutex keeps this from racing the handler that reads reply.
  void answer(const std::string& body, platform::testing::LoopbackHeaders headers = {}, int status = 200) {
    std::lock_guard lock(mutex);
    reply = LoopbackReply{};
    reply.status = status;
    reply.body = platform::toBytes(body);
    reply.headers = std::move(headers);
  }

  // keepRequests lets tests read back every request's body and headers after the call.
  LoopbackServer server{{.keepRequests = true}};
  // Built after server because it needs the server's port and certificate file.
  Sandbox sandbox{service_testing::optionsFor("127.0.0.1:" + std::to_string(server.port()), server.certificateFile())};
  std::mutex mutex;
  LoopbackReply reply;
  std::function<void()> beforeReply;
};

TEST_F(ScriptedReplies, ReplyHandlingTable) {
  // Payloads enciphered with kKey: a valid object, text that is not JSON, bytes that are not
  // UTF-8, and an object followed by a NUL and junk (7 bytes of JSON, the NUL and 4 more make the
  // length 12).
  const std::string okResult = QVExtStore::qv_add(R"({"a":1})", kKey);
  const std::string notJSON = QVExtStore::qv_add("not json", kKey);
  const std::string notUTF8 = QVExtStore::qv_add(std::string("\xff\xfe"), kKey);
  const std::string withNUL = QVExtStore::qv_add(std::string("{\"a\":1}\0junk", 12), kKey);
  struct Case {
    std::string name, call, body;
    std::optional<json> result;
    std::optional<std::string> errorDomain;
  };
  // Each row is one reply body and what the completion must get. For "sl" a valid rp is deciphered
  // and parsed; for "new" only a string rp is accepted, returned as is. Bad JSON or a failed
  // decipher gives NSCocoaErrorDomain, a wrong type or non-UTF-8 text gives ADomain, and a reply
  // with no rp succeeds with no result.
  const std::vector<Case> cases = {
      {"parsed result", "sl", json{{"rp", okResult}}.dump(), json{{"a", 1}}, std::nullopt},
      {"raw result for new", "new", json{{"rp", okResult}}.dump(), json(okResult), std::nullopt},
      {"number for new", "new", R"({"rp":5})", std::nullopt, "ADomain"},
      {"null for new", "new", R"({"rp":null})", std::nullopt, "ADomain"},
      {"object for new", "new", R"({"rp":{"a":1}})", std::nullopt, "ADomain"},
      {"empty object", "sl", "{}", std::nullopt, std::nullopt},
      {"no rp but in", "sl", R"({"in":"X"})", std::nullopt, std::nullopt},
      {"empty body", "sl", "", std::nullopt, "NSCocoaErrorDomain"},
      {"not JSON", "sl", "<html>", std::nullopt, "NSCocoaErrorDomain"},
      {"not UTF-8", "sl", "{\"rp\":\"\xff\"}", std::nullopt, "ADomain"},
      {"not an object", "sl", "[1,2]", std::nullopt, "ADomain"},
      {"rp not a text", "sl", R"({"rp":{"a":1}})", std::nullopt, "ADomain"},
      {"rp fails the cipher", "sl", R"({"rp":"garbage"})", std::nullopt, "NSCocoaErrorDomain"},
      {"rp deciphers to no JSON", "sl", json{{"rp", notJSON}}.dump(), std::nullopt, "NSCocoaErrorDomain"},
      {"rp deciphers to no text", "sl", json{{"rp", notUTF8}}.dump(), std::nullopt, "ADomain"},
      {"rp deciphers to JSON then a NUL", "sl", json{{"rp", withNUL}}.dump(), std::nullopt, "NSCocoaErrorDomain"},
      {"JSON then a NUL", "sl", std::string("{\"rp\":\"") + okResult + "\"}" + std::string(1, '\0') + "<html>",
       std::nullopt, "NSCocoaErrorDomain"},
  };
  for (const auto& c : cases) {
    answer(c.body);
    // Whatever the failure, each row must still complete exactly once and off the main thread.
    auto outcome = callAndWait(sandbox, c.call);
    EXPECT_EQ(outcome.calls, 1) << c.name;
    EXPECT_FALSE(outcome.onMainThread) << c.name;
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(outcome.error ? std::optional(outcome.error->domain) : std::nullopt, c.errorDomain) << c.name;
  }
  // the HTTP status plays no part
  answer(json{{"rp", okResult}}.dump(), {}, 500);
  EXPECT_EQ(callAndWait(sandbox, "sl").result, (json{{"a", 1}}));
}

TEST_F(ScriptedReplies, InstallIdentifierAndTokenRules) {
  struct Step {
    std::string name, body;
    std::optional<std::string> header;
    std::optional<std::string> index, tag1;
  };
  // Steps run in order against one keychain, so each row's expected index and tag1 depend on the
  // rows before it. A token is kept only from a JSON reply that has "in" of any type. An empty or
  // non-string "in" leaves index as it was, a missing header leaves tag1, and an unparsable reply
  // changes nothing.
  const std::vector<Step> steps = {
      {"first identifier and token", R"({"in":"A"})", "t1", "A", "t1"},
      {"same identifier, new token", R"({"in":"A"})", "t2", "A", "t2"},
      {"no in: the token is not kept", "{}", "t3", "A", "t2"},
      {"in of another type still lets the token in", R"({"in":5})", "t4", "A", "t4"},
      {"empty in never replaces the identifier", R"({"in":""})", "t5", "A", "t5"},
      {"new identifier, no header", R"({"in":"B"})", std::nullopt, "B", "t5"},
      {"not JSON keeps everything", "nope", "t6", "B", "t5"},
      {"JSON then a NUL keeps everything", std::string("{\"in\":\"ID9\"}\0<html>", 19), "t7", "B", "t5"},
  };
  for (const auto& s : steps) {
    platform::testing::LoopbackHeaders headers;
    if (s.header) headers.emplace_back("CDN-Ray-Key", *s.header);  // any case
    answer(s.body, headers);
    callAndWait(sandbox, "sl");
    EXPECT_EQ(keychain("index"), s.index) << s.name;
    EXPECT_EQ(keychain("tag1"), s.tag1) << s.name;
    EXPECT_EQ(QVServerConnect::neExtKey(), s.index) << s.name;
  }
  // every later request carries what is stored
  const auto last = server.requests().back();
  // The last request went out after the "not JSON" step, so it carries identifier B and token t5,
  // the state kept since "new identifier, no header".
  EXPECT_EQ(last.header("cdn-ray-key"), "t5");
  EXPECT_EQ(json::parse(platform::toString(last.body))["in"], "B");
}

TEST_F(ScriptedReplies, TokenIsNotKeptFromARequestSentThroughATunnel) {
  // utun3 is among the scoped proxy interfaces when the request is sent, so the reply's token must
  // be dropped while its identifier is still kept.
  sandbox.device().updateProfile([](auto& p) { p.scopedProxyInterfaces = {"en0", "utun3"}; });
  // the tunnel is gone by the time the reply comes: the request's state counts
  beforeReply = [this] { sandbox.device().updateProfile([](auto& p) { p.scopedProxyInterfaces = {"en0"}; }); };
  answer(R"({"in":"A"})", {{"cdn-ray-key", "t1"}});
  callAndWait(sandbox, "sl");
  EXPECT_EQ(keychain("index"), "A");
  EXPECT_EQ(keychain("tag1"), std::nullopt);
  // The parameters sent with this request carry n1 as "1".
  EXPECT_EQ(decipheredParameters(server.requests().back())["n1"], "1");
}

TEST_F(ScriptedReplies, StoredTokenThatCannotBeAHeaderIsSentAsDash) {
  // A stored token holding CR LF must not split the header: the client sends "-" instead, and no
  // Injected field appears.
  ASSERT_TRUE(platform::KeychainWrapper("com.orvane.vpn").set("tag1", "bad\r\nInjected: yes"));
  answer("{}");
  callAndWait(sandbox, "sl");
  const auto request = server.requests().back();
  EXPECT_EQ(request.header("cdn-ray-key"), "-");
  EXPECT_EQ(platform::testing::fieldCount(request, "Injected"), 0u);
}

// A stored token is sent as it is when a field value can hold it, and as "-" when it holds a control
// character other than HTAB: the request still reaches the service, whose next reply with "in"
// replaces the token.
TEST_F(ScriptedReplies, ATokenNoFieldCanHoldIsSentAsDashUntilAReplyReplacesIt) {
  struct Case {
    const char* name;
    std::string token;  // as the service gives it
    std::string sent;   // in the requests after it
  };
  // Each token is stored exactly as received, even when it cannot be sent, so the keychain check
  // below compares against the raw value.
  const std::vector<Case> cases = {
      {"DEL", "tok\x7f" "en", "-"},
      {"SOH", "tok\x01" "en", "-"},
      {"VT", "tok\x0b" "en", "-"},
      {"GS", "tok\x1d" "en", "-"},
      {"BS", "tok\x08" "en", "-"},
      {"HTAB", "tok\ten", "tok\ten"},
      {"a space", "tok en", "tok en"},
      {"bytes of 0x80 and above", "tok\xc3\xa9n\xf0\x9f\x94\x91", "tok\xc3\xa9n\xf0\x9f\x94\x91"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(R"({"in":"A"})", {{"cdn-ray-key", c.token}});
    ASSERT_FALSE(callAndWait(sandbox, "sl").error);
    ASSERT_EQ(keychain("tag1"), c.token);
    // a reply without "in" keeps the token: every exchange after it reaches the service all the same
    answer("{}");
    // Two calls show the substitution holds on every request while the token stays stored, not
    // just on the first.
    for (int i = 0; i < 2; ++i) {
      const auto before = server.requestCount();
      EXPECT_FALSE(callAndWait(sandbox, "sl").error);
      ASSERT_EQ(server.requestCount(), before + 1);
      EXPECT_EQ(server.requests().back().header("cdn-ray-key"), c.sent);
    }
    // A fresh token arriving with "in" replaces the unsendable one, and the next request sends it
    // verbatim, so the keychain is back to a sendable state before the next case.
    answer(R"({"in":"A"})", {{"cdn-ray-key", "fresh"}});
    EXPECT_FALSE(callAndWait(sandbox, "sl").error);
    EXPECT_EQ(keychain("tag1"), "fresh");
    EXPECT_FALSE(callAndWait(sandbox, "sl").error);
    EXPECT_EQ(server.requests().back().header("cdn-ray-key"), "fresh");
  }
}

}  // namespace
