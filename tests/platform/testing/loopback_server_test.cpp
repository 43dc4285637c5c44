/*
 * Checks two things about a LoopbackServer reply that its handler delays. The reply arrives no
 * sooner than the delay. Destroying the server ends a request whose reply is still held back,
 * quickly on the server's side and as a failure for the client. A small libcurl helper fetches a
 * URL trusting the server's certificate file and records the result code, HTTP status, body and
 * elapsed time.
 */
#include "platform/testing/loopback_server.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace platform::testing {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// What one fetch saw; status stays 0 when curl received no response code.
struct Fetched {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string body;
  Steady::duration took{};
};

// authority is a CA file path given to CURLOPT_CAINFO so the server's certificate verifies;
// NOPROXY "*" keeps proxy settings from catching loopback traffic, and the 30 s timeout bounds a
// hung request.
Fetched fetch(const std::string& url, const std::string& authority) {
  Fetched out;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, authority.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  // The unary plus turns the captureless lambda into a plain function pointer for the C varargs
  // setopt; returning size*n tells curl every byte was taken, and any other count aborts the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* body) {
    static_cast<std::string*>(body)->append(p, size * n);
    return size * n;
  });
  // Only the transfer is timed, so took can be compared with the reply's delay.
  const auto start = Steady::now();
  out.result = curl_easy_perform(curl);
  out.took = Steady::now() - start;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  return out;
}

// A reply whose body is "late", held back by the server for delay before it is sent.
LoopbackReply late(std::chrono::milliseconds delay) {
  LoopbackReply reply;
  reply.body = toBytes("late");
  reply.delay = delay;
  return reply;
}

// A delay is held on the server's own timers, not a worker; the server's stop ends what is still
// held back at once.
TEST(LoopbackServer, ADelayedReplyComesLateAndTheStopCutsItShort) {
  auto server = std::make_unique<LoopbackServer>();
  const std::string authority = server->certificateFile().string();
  server->on("GET", "/late", [](const LoopbackRequest&) { return late(300ms); });
  server->on("GET", "/later", [](const LoopbackRequest&) { return late(std::chrono::minutes(1)); });

  const auto arrived = fetch(server->url("/late"), authority);
  EXPECT_EQ(arrived.result, CURLE_OK);
  EXPECT_EQ(arrived.status, 200);
  EXPECT_EQ(arrived.body, "late");
  EXPECT_GE(arrived.took, 300ms);

  // Runs on another thread because the one-minute delay would block; url is copied in before
  // server is reset.
  auto cut = std::async(std::launch::async, [&, url = server->url("/later")] { return fetch(url, authority); });
  // Two requests, the earlier /late and this /later, so the server is holding /later's reply when
  // the stop begins.
  ASSERT_TRUE(server->waitForRequests(2, 10s));
  const auto stopping = Steady::now();
  // Destroying the server stops it, which must return within 5 s rather than waiting the minute
  // out.
  server.reset();
  EXPECT_LT(Steady::now() - stopping, 5s);
  const auto ended = cut.get();
  // The cut connection makes curl fail well before its own 30 s timeout.
  EXPECT_NE(ended.result, CURLE_OK);
  EXPECT_LT(ended.took, 10s);
}

}  // namespace
}  // namespace platform::testing
