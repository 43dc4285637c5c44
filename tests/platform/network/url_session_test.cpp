#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/process.h"
#include "platform/foundation/queues.h"
#include "platform/network/url_session.h"
#include "platform/testing/loopback_server.h"
#include "platform/testing/collected.h"
#include "platform/testing/sandbox.h"

namespace platform {
namespace {

using testing::fieldCount;
using testing::LoopbackReply;
using testing::LoopbackRequest;
using testing::LoopbackServer;
using testing::Sandbox;
using Delivery = LoopbackReply::Delivery;
using namespace std::chrono_literals;

// One completion call as delivered. The Outcome{} that finishOne falls back to has all three
// optionals empty, so assertions on error, response or body fail rather than read a missing value.
struct Outcome {
  std::optional<Bytes> body;
  std::optional<HTTPURLResponse> response;
  std::optional<Error> error;
  bool onMainThread = true;
};

// Its handler captures this, so a Completions must outlive every task given its handler. In
// finishOne it does, because finish waits for every completion before returning.
class Completions : public testing::Collected<Outcome> {
 public:
  URLSessionCompletion handler() {
    return [this](std::optional<Bytes> body, std::optional<HTTPURLResponse> response, std::optional<Error> error) {
      // isMainThread is evaluated inside the callback, on whatever thread the session calls it
      // from. finish checks this flag later.
      add(Outcome{std::move(body), std::move(response), std::move(error), isMainThread()});
    };
  }
};

// Resumes the tasks and pumps the main loop until all have completed and nothing more runs;
// each must have completed exactly once, off the main thread.
std::vector<Outcome> finish(Sandbox& sandbox, Completions& completions,
                            const std::vector<std::shared_ptr<URLSessionDataTask>>& tasks) {
  // All tasks are resumed before any pumping, so they can be in flight together, as the
  // two-transfer test needs.
  for (const auto& task : tasks) task->resume();
  // Stops once the count reaches tasks.size(). A false result fails the test, but the outcomes
  // collected so far are still returned and checked.
  EXPECT_TRUE(sandbox.loop().runUntil([&] { return completions.count() >= tasks.size(); }));
  // Draining the loop afterwards lets a duplicate, late completion arrive, so the size check below
  // catches a task that completed twice.
  sandbox.loop().runUntilIdle();
  auto outcomes = completions.all();
  EXPECT_EQ(outcomes.size(), tasks.size());
  for (const auto& o : outcomes) EXPECT_FALSE(o.onMainThread);
  return outcomes;
}

// make receives the collector's handler and returns the task it built, so each test chooses the
// session and task kind.
Outcome finishOne(Sandbox& sandbox, const std::function<std::shared_ptr<URLSessionDataTask>(URLSessionCompletion)>& make) {
  Completions completions;
  auto outcomes = finish(sandbox, completions, {make(completions.handler())});
  // Empty only when finish already failed its size check; Outcome{} keeps the caller from indexing
  // an empty vector.
  return outcomes.empty() ? Outcome{} : outcomes.front();
}

// A parse failure is reported together with the address. The request then falls back to a fixed
// URL so the test can go on and fail on its own checks.
URLRequest requestFor(const std::string& address) {
  auto url = URL::parse(address);
  EXPECT_TRUE(url.has_value()) << address;
  return URLRequest(url.value_or(*URL::parse("https://invalid.test/")));
}

// Each call builds a fresh session, with the default configuration unless one is passed.
std::shared_ptr<URLSession> perCallSession(URLSessionConfiguration configuration = {}) {
  return URLSession::sessionWithConfiguration(configuration);
}

// Values 0 through 255 three times, then three zero bytes: 771 bytes. It covers NUL and high bytes
// and ends in zeros, so truncation at a NUL or dropped trailing zeros would change the bytes
// compared.
Bytes everyByteValue() {
  Bytes b;
  for (int round = 0; round < 3; ++round)
    for (int v = 0; v < 256; ++v) b.push_back(static_cast<std::uint8_t>(v));
  b.insert(b.end(), {0, 0, 0});
  return b;
}

// Builds a reply from a status, a text body and headers kept in the given order.
LoopbackReply reply(int status, std::string body, testing::LoopbackHeaders headers = {}) {
  LoopbackReply r;
  r.status = status;
  r.body = toBytes(body);
  r.headers = std::move(headers);
  return r;
}

// A port on 127.0.0.1 where nothing listens.
int closedPort() {
  // Binding to port 0 lets the system pick a free loopback port. getsockname reads the port back,
  // and closing the socket leaves nothing listening there. ntohs turns the network-order port into
  // a host int.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Members in this order: the server goes first, so replies it holds end before the process
// waits for its transfers.
class URLSessionTransfer : public ::testing::Test {
 protected:
  // The server's certificate must be trusted on the sandbox's device before any test sends a
  // request.
  void SetUp() override { server.installTrust(sandbox.device()); }

  Sandbox sandbox;
  // keepRequests makes requests() return every request received, which the tests compare after the
  // transfers.
  LoopbackServer server{{.keepRequests = true}};
};

TEST_F(URLSessionTransfer, UploadSendsHeadersInOrderAndBodyByteExactAndReadsTheReply) {
  const Bytes sent = everyByteValue();
  const Bytes answer = everyByteValue();
  // The reply carries two fields whose names differ only in case, to check that the response
  // merges them.
  server.on("POST", "/data/server/", [&](const LoopbackRequest&) {
    LoopbackReply r;
    r.status = 201;
    r.headers = {{"CDN-Ray-Key", "token-1"}, {"Content-Type", "application/octet-stream"}, {"X-Twice", "a"}, {"x-twice", "b"}};
    r.body = answer;
    return r;
  });

  // The query holds a percent escape, which must reach the server unchanged.
  URLRequest request = requestFor(server.url("/data/server/?a=1&b=%2F"));
  request.HTTPMethod = "POST";
  request.setValueForHTTPHeaderField("application/json", "Content-Type");
  request.setValueForHTTPHeaderField("application/json", "Accept");
  // A lower-case spelling of a name the reply also uses; the request keeps the caller's spelling.
  request.setValueForHTTPHeaderField("-", "cdn-ray-key");
  request.setValueForHTTPHeaderField("", "X-Empty");
  request.setValueForHTTPHeaderField("text/plain", "content-type");  // replaces, keeps its place
  // Set only to show that the bytes passed to uploadTaskWithRequest are sent instead.
  request.HTTPBody = toBytes("the upload's body replaces this");

  Outcome o = finishOne(sandbox, [&](URLSessionCompletion c) {
    return perCallSession()->uploadTaskWithRequest(request, sent, std::move(c));
  });

  ASSERT_FALSE(o.error.has_value()) << o.error->localizedDescription;
  ASSERT_TRUE(o.response && o.body);
  EXPECT_EQ(o.response->statusCode(), 201);
  EXPECT_EQ(o.response->valueForHTTPHeaderField("cdn-ray-key"), "token-1");
  EXPECT_EQ(o.response->valueForHTTPHeaderField("CDN-RAY-KEY"), "token-1");
  EXPECT_EQ(o.response->valueForHTTPHeaderField("content-type"), "application/octet-stream");
  // Both X-Twice fields are joined with ", " in arrival order, and the lookup ignores case.
  EXPECT_EQ(o.response->valueForHTTPHeaderField("X-TWICE"), "a, b");
  EXPECT_EQ(o.response->valueForHTTPHeaderField("X-Missing"), std::nullopt);
  // No redirect happened, so the response URL is the request's own.
  EXPECT_EQ(o.response->url().absoluteString(), request.url.absoluteString());
  EXPECT_EQ(*o.body, answer);

  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  const LoopbackRequest& r = received[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/data/server/");
  EXPECT_EQ(r.query, "a=1&b=%2F");
  EXPECT_EQ(r.body, sent);
  // ours, in our order, among whatever the transport adds (Host, Content-Length)
  testing::LoopbackHeaders ours;
  // Keeps only the fields the request set, in the order the server saw them, so Host and
  // Content-Length added by the transport drop out. X-Empty stays, because the lookup returns an
  // engaged optional even for an empty value.
  for (const auto& field : r.headers)
    if (request.valueForHTTPHeaderField(field.first)) ours.push_back(field);
  // Content-Type comes first with the replacing value, and cdn-ray-key keeps the caller's
  // lower-case spelling.
  EXPECT_EQ(ours, (testing::LoopbackHeaders{
                      {"Content-Type", "text/plain"}, {"Accept", "application/json"}, {"cdn-ray-key", "-"}, {"X-Empty", ""}}));
  EXPECT_EQ(fieldCount(r, "Accept"), 1u);
  // The length is that of the upload bytes, 771, not of HTTPBody.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(sent.size()));
  // The transport adds no Cookie or Expect field.
  EXPECT_EQ(fieldCount(r, "Cookie") + fieldCount(r, "Expect"), 0u);
}

TEST_F(URLSessionTransfer, SharedSessionDataTaskIsAGetAndAnHTTPStatusIsNoTransferError) {
  struct Case {
    int status;
    std::string body;
  };
  // The 500 body is built with an explicit length of 3 so the embedded NUL survives. The 204 case
  // checks that an empty reply still yields a body.
  const Case cases[] = {{200, "{\"results\":[]}"}, {404, "not here"}, {500, std::string("x\0y", 3)}, {204, ""}};
  // sharedSession hands back the same session pointer on every call.
  EXPECT_EQ(URLSession::sharedSession(), URLSession::sharedSession());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The handler captures c by reference, which holds because the reply is produced while this
    // iteration pumps the loop.
    server.on("GET", "/lookup", [&](const LoopbackRequest&) { return reply(c.status, c.body); });
    Outcome o = finishOne(sandbox, [&](URLSessionCompletion done) {
      return URLSession::sharedSession()->dataTaskWithRequest(requestFor(server.url("/lookup?id=42")), std::move(done));
    });
    ASSERT_FALSE(o.error.has_value()) << o.error->localizedDescription;
    ASSERT_TRUE(o.response && o.body);  // an empty reply is an empty body, not none
    EXPECT_EQ(o.response->statusCode(), c.status);
    EXPECT_EQ(toString(*o.body), c.body);
  }
  // Covers the requests of all four cases: each was a GET with the query intact and no body.
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.query, "id=42");
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(URLSessionTransfer, TrustsTheLoopbackCertificateByAddressAndByName) {
  server.on("GET", "/", [](const LoopbackRequest&) { return reply(200, "hello"); });
  const std::string port = std::to_string(server.port());
  // The same certificate must be accepted when reached by address and by name.
  for (const std::string& address : {"https://127.0.0.1:" + port + "/", "https://localhost:" + port + "/"}) {
    SCOPED_TRACE(address);
    Outcome o = finishOne(sandbox, [&](URLSessionCompletion c) {
      return perCallSession()->dataTaskWithRequest(requestFor(address), std::move(c));
    });
    ASSERT_FALSE(o.error.has_value()) << o.error->localizedDescription;
    EXPECT_EQ(toString(o.body.value_or(Bytes{})), "hello");
  }
}

TEST_F(URLSessionTransfer, AReplyOfExactlyTheCapArrivesWhole) {
  URLSessionConfiguration small;
  small.maximumResponseBodyBytes = 1000;
  // 1000 bytes against a cap of 1000, sent whole and then streamed in 300-byte chunks (300, 300,
  // 300, 100). Reaching the cap exactly is not an error.
  for (Delivery delivery : {Delivery::complete, Delivery::streamed}) {
    server.on("GET", "/cap", [&](const LoopbackRequest&) {
      LoopbackReply r;
      r.body = Bytes(1000, 0x5A);
      r.delivery = delivery;
      r.chunkSize = 300;
      return r;
    });
    Outcome o = finishOne(sandbox, [&](URLSessionCompletion c) {
      return perCallSession(small)->dataTaskWithRequest(requestFor(server.url("/cap")), std::move(c));
    });
    ASSERT_FALSE(o.error.has_value()) << o.error->localizedDescription;
    EXPECT_EQ(o.body, Bytes(1000, 0x5A));
  }
}

TEST_F(URLSessionTransfer, TwoTransfersInFlightAtOnceBothComplete) {
  // each reply waits until both requests have arrived: done one after the other, neither would
  for (const char* path : {"/a", "/b"})
    server.on("GET", path, [this, path](const LoopbackRequest&) {
      // Blocks this reply for up to 10 s until two requests have arrived. If the transfers ran one
      // after the other, the body would say alone.
      const bool both = server.waitForRequests(2, 10s);
      return reply(200, std::string(path) + (both ? " with the other" : " alone"));
    });
  Completions completions;
  auto session = perCallSession();
  // One task comes from a kept session and one from a fresh one; both handlers feed the same
  // collector.
  auto outcomes = finish(sandbox, completions,
                         {session->dataTaskWithRequest(requestFor(server.url("/a")), completions.handler()),
                          perCallSession()->dataTaskWithRequest(requestFor(server.url("/b")), completions.handler())});
  std::vector<std::string> bodies;
  for (const auto& o : outcomes) bodies.push_back(toString(o.body.value_or(Bytes{})));
  // Completion order is not fixed, so the bodies are sorted before comparing.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"/a with the other", "/b with the other"}));
}

TEST_F(URLSessionTransfer, ARedirectIsFollowedAsThePlatformDoesAndNoCookieIsKept) {
  server.on("POST", "/old", [](const LoopbackRequest&) {
    // A 303 to a POST must be followed with a GET. The Set-Cookie sent with it must not be stored.
    return reply(303, "moved", {{"Location", "/new"}, {"Set-Cookie", "session=1"}});
  });
  server.on("GET", "/new", [](const LoopbackRequest&) { return reply(200, "arrived"); });
  URLRequest request = requestFor(server.url("/old"));
  request.HTTPMethod = "POST";
  auto session = URLSession::sharedSession();
  // Two rounds on the shared session, so a cookie kept from round one would show up in round two's
  // requests.
  for (int round = 0; round < 2; ++round) {
    Outcome o = finishOne(sandbox, [&](URLSessionCompletion c) {
      return session->uploadTaskWithRequest(request, toBytes("payload"), std::move(c));
    });
    ASSERT_TRUE(o.response.has_value());
    EXPECT_EQ(o.response->statusCode(), 200);
    EXPECT_EQ(o.response->url().path(), "/new");
    EXPECT_EQ(o.response->valueForHTTPHeaderField("Set-Cookie"), std::nullopt);  // the redirect's own headers are gone
    EXPECT_EQ(toString(o.body.value_or(Bytes{})), "arrived");
  }
  const auto received = server.requests();
  // Each round is a POST to /old followed by a bodiless GET to /new, giving 4 requests in that
  // order.
  ASSERT_EQ(received.size(), 4u);
  for (int i : {0, 2}) EXPECT_EQ(received[static_cast<size_t>(i)].method + received[static_cast<size_t>(i)].path, "POST/old");
  for (int i : {1, 3}) {
    EXPECT_EQ(received[static_cast<size_t>(i)].method + received[static_cast<size_t>(i)].path, "GET/new");
    EXPECT_TRUE(received[static_cast<size_t>(i)].body.empty());
  }
  for (const auto& r : received) EXPECT_EQ(r.header("Cookie"), std::nullopt);
}

TEST_F(URLSessionTransfer, TheBodysOwnLengthIsSentWhateverTheCallerClaims) {
  server.on("PUT", "/put", [](const LoopbackRequest&) { return reply(200, ""); });
  URLRequest request = requestFor(server.url("/put"));
  request.HTTPMethod = "PUT";
  // The caller claims 2 bytes, but the 10-byte body's own length must win, and it must appear as a
  // single field.
  request.setValueForHTTPHeaderField("2", "Content-Length");
  request.HTTPBody = toBytes("0123456789");
  Outcome o = finishOne(sandbox, [&](URLSessionCompletion c) { return perCallSession()->dataTaskWithRequest(request, std::move(c)); });
  ASSERT_FALSE(o.error.has_value()) << o.error->localizedDescription;
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "PUT");
  EXPECT_EQ(toString(received[0].body), "0123456789");
  EXPECT_EQ(fieldCount(received[0], "Content-Length"), 1u);
  EXPECT_EQ(received[0].header("Content-Length"), "10");
}

TEST_F(URLSessionTransfer, ResumingTwiceSendsOnceAndCompletesOnce) {
  server.on("GET", "/once", [](const LoopbackRequest&) { return reply(200, "ok"); });
  Completions completions;
  auto task = perCallSession()->dataTaskWithRequest(requestFor(server.url("/once")), completions.handler());
  // The first resume; finish resumes the same task again, and its checks require exactly one
  // completion.
  task->resume();
  finish(sandbox, completions, {task});
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(URLSessionTransfer, ACompletionThatThrowsIsNotCalledAgain) {
  server.on("GET", "/", [](const LoopbackRequest&) { return reply(200, "ok"); });
  std::atomic<int> calls{0};
  // The completion throws on its first call; after the loop goes idle the count must still be 1.
  auto task = perCallSession()->dataTaskWithRequest(requestFor(server.url("/")), [&](auto, auto, auto) {
    ++calls;
    throw std::runtime_error("completion failed");
  });
  task->resume();
  EXPECT_TRUE(sandbox.loop().runUntil([&] { return calls.load() > 0; }));
  sandbox.loop().runUntilIdle();
  EXPECT_EQ(calls.load(), 1);
}

TEST(URLSessionStop, AServerThatStopsWhileHoldingTheReplyEndsTheTransfer) {
  Sandbox sandbox;
  // Held through a unique_ptr so the server can be destroyed while the transfer is still open.
  auto server = std::make_unique<LoopbackServer>();
  server->installTrust(sandbox.device());
  server->on("GET", "/held", [](const LoopbackRequest&) {
    LoopbackReply r;
    r.delivery = Delivery::neverAnswer;
    return r;
  });
  Completions completions;
  auto task = perCallSession()->dataTaskWithRequest(requestFor(server->url("/held")), completions.handler());
  task->resume();
  // Ensures the request is already in the server's hands before the server is destroyed.
  ASSERT_TRUE(server->waitForRequests(1, 10s));
  server.reset();  // must not wait for the held reply
  EXPECT_TRUE(sandbox.loop().runUntil([&] { return completions.count() > 0; }));
  sandbox.loop().runUntilIdle();
  const auto outcomes = completions.all();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].onMainThread);
  ASSERT_TRUE(outcomes[0].error.has_value());
  // Losing the server while it holds the reply surfaces as a lost connection, still delivered off
  // the main thread.
  EXPECT_EQ(outcomes[0].error->code, NSURLErrorNetworkConnectionLost);
}

TEST(URLSessionStop, ATransferStillWaitingWhenTheProcessEndsIsAbandonedAndNeverCompletes) {
  Sandbox sandbox;
  LoopbackServer server;  // outlives the process: only the process's end may end the transfer
  server.installTrust(sandbox.device());
  server.on("GET", "/held", [](const LoopbackRequest&) {
    LoopbackReply r;
    r.delivery = Delivery::neverAnswer;
    return r;
  });
  // Shared so the counter stays valid in the callback's own copy, however long the task outlives
  // this scope.
  auto calls = std::make_shared<std::atomic<int>>(0);
  perCallSession()
      ->dataTaskWithRequest(requestFor(server.url("/held")), [calls](auto, auto, auto) { ++*calls; })
      ->resume();
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  const auto start = std::chrono::steady_clock::now();
  // Timed from just before ending the process; it must return well before any transfer time-out.
  sandbox.endProcess();
  // a transfer's idle limit is 60 s; the end waits for none of it
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The abandoned task's completion never ran.
  EXPECT_EQ(calls->load(), 0);
}

// The extra authority is read through the folder it was named in, at each transfer: a link swapped
// in later for that folder's path is not followed, and a certificate that replaces the file there
// is trusted from then on.
TEST(URLSessionTrust, TheExtraAuthorityIsReadThroughItsHeldFolderAtEachTransfer) {
  namespace fs = std::filesystem;
  Sandbox sandbox;
  // Two folders under the device root: one for the trusted server's certificate, one for the other
  // server's.
  const fs::path ours = sandbox.device().root() / "ours", theirs = sandbox.device().root() / "theirs";
  fs::create_directory(ours);
  fs::create_directory(theirs);
  // The open Folder is kept and handed to the trusted server and later to the replacement, so both
  // use the same held folder.
  auto oursHeld = Folder::open(ours);
  LoopbackServer trusted({.certificateFolder = oursHeld});
  LoopbackServer other({.certificateFolder = Folder::open(theirs)});
  trusted.installTrust(sandbox.device());
  // Moves ours away and puts a link named ours pointing at theirs. Reading by path would now find
  // the other server's certificate.
  fs::rename(ours, fs::path(ours).concat("-moved"));
  fs::create_directory_symlink(theirs, ours);

  auto statusOf = [&](const LoopbackServer& server) {
    const Outcome o = finishOne(sandbox, [&](URLSessionCompletion done) {
      return perCallSession()->dataTaskWithRequest(requestFor(server.url("/")), std::move(done));
    });
    // Folds an outcome into one number: the error code if any, else the HTTP status, else 0.
    return o.error ? o.error->code : o.response ? o.response->statusCode() : 0;
  };
  for (auto* server : {&trusted, &other})
    server->on("GET", "/", [](const LoopbackRequest&) { return reply(200, "ok"); });
  EXPECT_EQ(statusOf(trusted), 200);
  EXPECT_EQ(statusOf(other), NSURLErrorServerCertificateUntrusted);

  // Uses the same held folder, so its certificate takes the trusted server's place there.
  LoopbackServer replacement({.certificateFolder = oursHeld});
  replacement.on("GET", "/", [](const LoopbackRequest&) { return reply(200, "ok"); });
  EXPECT_EQ(statusOf(replacement), 200);
  // After the replacement, the first server's certificate is no longer accepted.
  EXPECT_EQ(statusOf(trusted), NSURLErrorServerCertificateUntrusted);
}

// Every failure ends in one completion with only an error.
struct FailureCase {
  // Shown by SCOPED_TRACE to tell the cases apart.
  const char* name;
  // Sets up the server and device; returns the request to send.
  std::function<URLRequest(LoopbackServer&, Device&, URLSessionConfiguration&)> arrange;
  // The NSURLErrorDomain code the completion must carry.
  std::int64_t code;
  // The exact localizedDescription expected.
  std::string text;
  // Compared with whether the case's server counted any request.
  bool reachesServer;
};

// A body of size repeated bytes. The chunk size and interval govern streamed delivery, and the
// defaults suit the delivery modes that ignore them.
LoopbackReply delivered(Delivery delivery, std::size_t size, std::size_t chunk = 1, std::chrono::milliseconds every = 0ms) {
  LoopbackReply r;
  r.body = Bytes(size, 0x41);
  r.delivery = delivery;
  r.chunkSize = chunk;
  r.chunkInterval = every;
  return r;
}

// Registers a GET handler that returns its own copy of answer, and returns a request for that
// path.
URLRequest toPath(LoopbackServer& server, const std::string& path, LoopbackReply answer) {
  server.on("GET", path, [answer](const LoopbackRequest&) { return answer; });
  return requestFor(server.url(path));
}

TEST(URLSessionFailure, EachFailureEndsInOneCompletionWithTheErrorOnly) {
  const std::string lost = "The network connection was lost.";
  const std::string tooLarge = "resource exceeds maximum size";
  const std::string timedOut = "The request timed out.";
  const FailureCase cases[] = {
      {"refused connection",
       [](LoopbackServer&, Device&, URLSessionConfiguration&) {
         // Nothing listens on this port, so the connection is refused before any request exists.
         return requestFor("https://127.0.0.1:" + std::to_string(closedPort()) + "/");
       },
       NSURLErrorCannotConnectToHost, "Could not connect to the server.", false},
      {"no reply within the time-out",
       [](LoopbackServer& s, Device&, URLSessionConfiguration&) {
         URLRequest r = toPath(s, "/silent", delivered(Delivery::neverAnswer, 0));
         r.timeoutInterval = 1.0;  // room for the handshake on a loaded machine
         return r;
       },
       NSURLErrorTimedOut, timedOut, true},
      {"a trickle past the resource time-out",
       [](LoopbackServer& s, Device&, URLSessionConfiguration& c) {
         // 200 bytes at one byte every 20 ms would take 4 s; the 1 s resource limit ends the
         // transfer first.
         c.timeoutIntervalForResource = 1.0;  // the trickle alone would take 4 s
         return toPath(s, "/trickle", delivered(Delivery::streamed, 200, 1, 20ms));
       },
       NSURLErrorTimedOut, timedOut, true},
      {"reset mid-body",
       [](LoopbackServer& s, Device&, URLSessionConfiguration&) {
         // 64 KiB, so the reset falls partway through the body rather than before it.
         return toPath(s, "/reset", delivered(Delivery::resetMidBody, 64 * 1024));
       },
       NSURLErrorNetworkConnectionLost, lost, true},
      {"clean close mid-body",
       [](LoopbackServer& s, Device&, URLSessionConfiguration&) {
         return toPath(s, "/short", delivered(Delivery::closeMidBody, 64 * 1024));
       },
       NSURLErrorNetworkConnectionLost, lost, true},
      {"declared length over the cap",
       [](LoopbackServer& s, Device&, URLSessionConfiguration& c) {
         c.maximumResponseBodyBytes = 1000;
         // A complete body of 1001 bytes declares a length one over the cap of 1000.
         return toPath(s, "/big", delivered(Delivery::complete, 1001));
       },
       NSURLErrorDataLengthExceedsMaximum, tooLarge, true},
      {"undeclared length over the cap",
       [](LoopbackServer& s, Device&, URLSessionConfiguration& c) {
         c.maximumResponseBodyBytes = 1000;
         // Streamed in 300-byte chunks, the total passes 1000 only when the fourth chunk arrives
         // (300, 600, 900, 1001).
         return toPath(s, "/stream", delivered(Delivery::streamed, 1001, 300));
       },
       NSURLErrorDataLengthExceedsMaximum, tooLarge, true},
      {"server certificate without the extra authority",
       [](LoopbackServer& s, Device& d, URLSessionConfiguration&) {
         // With no extra authority, the loopback certificate is untrusted and the handshake fails
         // before any request is sent.
         d.updateProfile([](DeviceProfile& p) { p.extraCertificateAuthority.reset(); });
         return toPath(s, "/", delivered(Delivery::complete, 1));
       },
       NSURLErrorServerCertificateUntrusted,
       "The certificate for this server is invalid. You might be connecting to a server that is pretending to be "
       "\u201C127.0.0.1\u201D which could put your confidential information at risk.",
       false},
      {"extra authority file missing",
       [](LoopbackServer& s, Device& d, URLSessionConfiguration&) {
         // An authority path with no file behind it gives a secure-connection error rather than an
         // untrusted-certificate one.
         d.updateProfile([&](DeviceProfile& p) { p.extraCertificateAuthority = d.file("missing.pem"); });
         return toPath(s, "/", delivered(Delivery::complete, 1));
       },
       NSURLErrorSecureConnectionFailed,
       "An SSL error has occurred and a secure connection to the server cannot be made.", false},
      {"redirect loop",
       [](LoopbackServer& s, Device&, URLSessionConfiguration&) {
         // Each reply points back to the same path, so following redirects never ends.
         s.on("GET", "/loop", [](const LoopbackRequest&) { return reply(302, "", {{"Location", "/loop"}}); });
         return requestFor(s.url("/loop"));
       },
       NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects", true},
      {"plain HTTP",
       [](LoopbackServer& s, Device&, URLSessionConfiguration&) {
         // A handler exists on the path, but the plain http request is refused before any
         // connection is made.
         toPath(s, "/", delivered(Delivery::complete, 1));
         return requestFor("http://127.0.0.1:" + std::to_string(s.port()) + "/");
       },
       NSURLErrorUnsupportedURL, "unsupported URL", false},
      {"line break in a header value",
       [](LoopbackServer& s, Device&, URLSessionConfiguration&) {
         URLRequest r = toPath(s, "/", delivered(Delivery::complete, 1));
         // The CR LF in the value makes the request fail before anything is sent.
         r.setValueForHTTPHeaderField("x\r\nInjected: yes", "X-Note");
         return r;
       },
       NSURLErrorUnknown, "A header field of the request has an invalid name or a line break in its value.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh sandbox and server, so requestCount counts only this case's requests.
    Sandbox sandbox;
    LoopbackServer server;
    server.installTrust(sandbox.device());
    URLSessionConfiguration configuration;
    // arrange may change the configuration before the session is built from it, and the device
    // before the request is sent.
    URLRequest request = c.arrange(server, sandbox.device(), configuration);
    Outcome o = finishOne(sandbox, [&](URLSessionCompletion done) {
      return URLSession::sessionWithConfiguration(configuration)->dataTaskWithRequest(request, std::move(done));
    });
    ASSERT_TRUE(o.error.has_value());
    EXPECT_EQ(o.error->domain, "NSURLErrorDomain");
    EXPECT_EQ(o.error->code, c.code);
    EXPECT_EQ(o.error->localizedDescription, c.text);
    EXPECT_FALSE(o.body.has_value());
    EXPECT_FALSE(o.response.has_value());
    // A request counted by the server must match whether the case expects to reach it.
    EXPECT_EQ(server.requestCount() > 0, c.reachesServer);
  }
}

}  // namespace
}  // namespace platform
