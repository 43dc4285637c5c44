#include "platform/testing/request_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/network/url_session.h"
#include "platform/testing/sandbox.h"

namespace platform::testing {
namespace {

using https_server::Reply;
using https_server::Request;
using https_server::Server;

// The status and body of a GET of `path`, once the sandbox's loop has seen it end (status 0: it
// failed).
std::pair<int, std::string> get(Sandbox& sandbox, const Server& server, const std::string& path) {
  auto result = std::make_shared<std::pair<int, std::string>>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  URLSession::sharedSession()
      ->dataTaskWithRequest(URLRequest(*URL::parse(server.url(path))),
                            [result, ended](auto body, auto response, auto) {
                              if (response) *result = {response->statusCode(), toString(body.value_or(Bytes{}))};
                              *ended = true;
                            })
      ->resume();
  EXPECT_TRUE(sandbox.loop().runUntil([&] { return ended->load(); }));
  return *result;
}

// A recorder wraps the handler a server already has, which still answers; a wrapped path without
// one is answered 404 as before and recorded; a path it did not wrap is not. Each request is
// counted before its handler runs, and a recorder that keeps nothing still counts.
TEST(RequestRecorder, WrapsTheHandlersInPlaceAndCountsBeforeEachRuns) {
  RequestRecorder kept;
  RequestRecorder counted(false);
  Server server({});
  Sandbox sandbox;
  sandbox.device().updateProfile([&](DeviceProfile& p) { p.extraCertificateAuthority = server.certificate(); });
  server.on("GET", "/a", [&](const Request&) {
    return Reply{200, {}, toBytes("seen " + std::to_string(kept.requestCount())), {}};
  });
  kept.wrap(server, "GET", "/a");
  kept.wrap(server, "GET", "/none");
  counted.wrap(server, "GET", "/a");

  EXPECT_EQ(get(sandbox, server, "/a?x=1"), (std::pair<int, std::string>{200, "seen 1"}));
  EXPECT_EQ(get(sandbox, server, "/none").first, 404);
  EXPECT_EQ(get(sandbox, server, "/other").first, 404);

  EXPECT_TRUE(kept.waitForRequests(2, std::chrono::milliseconds(0)));
  EXPECT_FALSE(kept.waitForRequests(3, std::chrono::milliseconds(10)));
  std::vector<std::string> seen;
  for (const auto& request : kept.requests()) seen.push_back(request.path + "?" + request.query.value_or(""));
  EXPECT_EQ(seen, (std::vector<std::string>{"/a?x=1", "/none?"}));
  EXPECT_EQ(counted.requestCount(), 1u);
  EXPECT_TRUE(counted.requests().empty());
}

}  // namespace
}  // namespace platform::testing
