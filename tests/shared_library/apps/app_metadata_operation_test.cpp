/*
 * Checks AppMetadataOperation, which looks up one NativeAppData record by store identifier and
 * fills in its name, rating and artwork URL. Each test builds a record, queues the operation on an
 * OperationQueue with a CountingDelegate, and runs the sandbox loop until the queue drains. The
 * controlled service answers look-ups, and a recorder counts them. The delegate's reports and
 * onMain counters show whether the end was announced and on which queue, and an OperationLog shows
 * which key-value changes the operation sent.
 */
#include "shared_library/apps/app_metadata_operation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/operation_queue.h"
#include "platform/testing/loopback_server.h"
#include "platform/testing/operation_log.h"
#include "platform/testing/sandbox.h"
#include "tests/shared_library/apps/apps_fixture.h"
#include "tests/tools/service_controls.h"

namespace {

using apps_testing::CountingDelegate;
using nlohmann::json;
using service_testing::ControlledService;
using platform::testing::LoopbackReply;
using platform::testing::Sandbox;

// Builds a plain reply with the given status and body; results wraps one object as the sole member
// of "results", with resultCount 1.
LoopbackReply reply(int status, std::string body) {
  LoopbackReply r;
  r.status = status;
  r.body = platform::toBytes(body);
  return r;
}
LoopbackReply results(json first) { return reply(200, json{{"resultCount", 1}, {"results", {first}}}.dump()); }

struct LookUpFixture : ::testing::Test {
  ControlledService service;
  // Built after service because the recorder is taken from it, and the sandbox after that for its
  // options; members are built in declaration order.
  platform::testing::RequestRecorder lookUpRecords = apps_testing::lookUpsOf(service);
  Sandbox sandbox{apps_testing::optionsFor(service)};
  platform::OperationQueue queue;
  // Shared so it outlives every operation in the test; a delegate released earlier hears nothing,
  // as AGoneDelegateHearsNothing checks.
  std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();

  // Runs one look-up of the record to its end.
  std::shared_ptr<AppMetadataOperation> run(const std::shared_ptr<NativeAppData>& record, bool cancel = false) {
    auto op = std::make_shared<AppMetadataOperation>(record);
    op->setDelegate(delegate);
    // Cancelling before queueing takes the path where the operation finishes without starting a
    // request.
    if (cancel) op->cancel();
    queue.addOperation(op);
    // Waits for both the finished flag and an empty queue, then idles the loop so a delegate
    // report posted afterwards is counted.
    sandbox.loop().runUntil([&] { return op->isFinished() && queue.operationCount() == 0; });
    sandbox.loop().runUntilIdle();
    return op;
  }
  static std::shared_ptr<NativeAppData> record(std::optional<std::string> storeID) {
    // Only the store identifier varies between records; the bundle identifier and scheme are
    // fixed.
    return std::make_shared<NativeAppData>(std::move(storeID), "com.orvane.other", "orvaneother://");
  }
  std::size_t lookUps() const { return lookUpRecords.requestCount(); }
};

TEST_F(LookUpFixture, FillsTheRecordFromTheStore) {
  auto app = record("1000000001");
  auto op = run(app);
  EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(app->name(), "Orvane Notes");
  EXPECT_DOUBLE_EQ(app->rating(), 4.65);
  EXPECT_EQ(app->artworkURL(), "https://store.orvane.example/artwork/notes/512.png");
  EXPECT_EQ(delegate->reports.load(), 1);
  EXPECT_EQ(delegate->onMain.load(), 0);  // on the session's queue
  const auto requests = lookUpRecords.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The store identifier travels only in the query, as id=.
  EXPECT_EQ(requests[0].query, "id=1000000001");
}

TEST_F(LookUpFixture, ReplyCases) {
  struct Case {
    const char* name;
    LoopbackReply reply;
    bool reported;
    std::optional<std::string> name_;
    double rating;
    std::optional<std::string> artwork;
  };
  const auto none = std::nullopt;
  // A 200 whose body is cut off by a connection reset serves as the transport failure row.
  LoopbackReply reset = reply(200, std::string(64, 'x'));
  reset.delivery = LoopbackReply::Delivery::resetMidBody;
  // HTTP and transport failures, and bodies that are not a JSON container, still report once but
  // fill nothing. A JSON root without a usable first object in results ends with no report.
  // Members of the wrong type are left at their defaults.
  const std::vector<Case> cases = {
      {"status 404", reply(404, R"({"results":[{"trackName":"x"}]})"), true, none, 0, none},
      {"status 500", reply(500, "oops"), true, none, 0, none},
      {"transport failure", reset, true, none, 0, none},
      {"empty body", reply(200, ""), true, none, 0, none},
      {"not JSON", reply(200, "<html></html>"), true, none, 0, none},
      {"a bare text is no JSON", reply(200, R"("x")"), true, none, 0, none},
      {"a bare number is no JSON", reply(200, "3"), true, none, 0, none},
      {"root an array", reply(200, "[]"), false, none, 0, none},
      {"results missing", reply(200, "{}"), false, none, 0, none},
      {"results not an array", reply(200, R"({"results":{"trackName":"x"}})"), false, none, 0, none},
      {"results empty", reply(200, R"({"resultCount":0,"results":[]})"), false, none, 0, none},
      {"first result not an object", reply(200, R"({"results":[1,{"trackName":"x"}]})"), false, none, 0, none},
      {"trackName only", results({{"trackName", "Plain"}}), true, "Plain", 0, none},
      {"censored name preferred", results({{"trackName", "A: B"}, {"trackCensoredName", "A"}}), true, "A", 0, none},
      {"censored name not text", results({{"trackName", "A: B"}, {"trackCensoredName", 7}}), true, "A: B", 0, none},
      {"half goes up", results({{"averageUserRating", 4.125}}), true, none, 4.13, none},
      {"two decimals", results({{"averageUserRating", 4.7321}}), true, none, 4.73, none},
      {"whole rating", results({{"averageUserRating", 4}}), true, none, 4, none},
      {"rating as text", results({{"averageUserRating", "4.5"}}), true, none, 0, none},
      {"rating as Boolean", results({{"averageUserRating", true}}), true, none, 0, none},
      {"rating too large to round", results({{"averageUserRating", 1e307}}), true, none, 0, none},
      {"artwork 100 without 512",
       results({{"artworkUrl100", "https://a/100.png"}, {"artworkUrl60", "https://a/60.png"}}), true, none, 0,
       "https://a/100.png"},
      {"artwork 60 only", results({{"artworkUrl512", 5}, {"artworkUrl60", "https://a/60.png"}}), true, none, 0,
       "https://a/60.png"},
  };
  // Each row takes a fresh store identifier from 2000000001 upward, so a reply set for one row
  // cannot answer another.
  int id = 2000000000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string storeID = std::to_string(++id);
    service.setLookupReply(storeID, c.reply);
    // The counter is reset per row so each case checks only its own report.
    delegate->reports = 0;
    auto app = record(storeID);
    auto op = run(app);
    EXPECT_EQ(op->operationState(), OperationState::finished);
    EXPECT_EQ(delegate->reports.load(), c.reported ? 1 : 0);
    EXPECT_EQ(app->name(), c.name_);
    // Rating rows expect two-decimal rounding with halves going up (4.125 gives 4.13, 4.7321 gives
    // 4.73), and 0 when the value is text, a Boolean or too large to round, as 1e307 is.
    EXPECT_DOUBLE_EQ(app->rating(), c.rating);
    // Artwork falls back from artworkUrl512 to artworkUrl100 to artworkUrl60, passing over a
    // member that is not text.
    EXPECT_EQ(app->artworkURL(), c.artwork);
  }
}

TEST_F(LookUpFixture, EndsAtOnceWithAReportAndNoRequest) {
  struct Case {
    const char* name;
    std::optional<std::string> storeID;
  };
  // Identifiers that are absent or hold characters the query would not carry as given end the
  // operation at once with one report; the count after the loop shows none sent a request.
  const std::vector<Case> cases = {
      {"no store identifier", std::nullopt},
      {"a space", "100 0001"},
      {"a slash", "1/2"},
      {"an ampersand", "1&id=2"},
      {"a percent sign", "%41"},
      {"non-ASCII", "1\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->reports = 0;
    auto op = run(record(c.storeID));
    EXPECT_TRUE(op->isFinished());
    EXPECT_EQ(delegate->reports.load(), 1);
  }
  EXPECT_EQ(lookUps(), 0u);
}

TEST_F(LookUpFixture, KnownArtworkFinishesOnTheMainQueueWithoutARequest) {
  auto app = record("1000000001");
  // A record that already has artwork needs no look-up: the report then comes on the main queue,
  // unlike the network path, and the name stays unset.
  app->setArtworkURL("https://known/art.png");
  run(app);
  EXPECT_EQ(delegate->reports.load(), 1);
  EXPECT_EQ(delegate->onMain.load(), 1);
  EXPECT_EQ(app->name(), std::nullopt);
  EXPECT_EQ(lookUps(), 0u);
}

TEST_F(LookUpFixture, CancelledFinishesAndReportsOnceWithoutARequest) {
  platform::testing::OperationLog log;
  auto app = record("1000000001");
  auto op = std::make_shared<AppMetadataOperation>(app);
  log.watch(*op, "op");
  op->setDelegate(delegate);
  op->cancel();
  queue.addOperation(op);
  sandbox.loop().runUntil([&] { return queue.operationCount() == 0; });
  sandbox.loop().runUntilIdle();
  EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(delegate->reports.load(), 1);
  EXPECT_EQ(lookUps(), 0u);
  // A cancelled operation goes straight to finished, so no isExecuting change may be announced at
  // all.
  for (const auto& e : log.events()) EXPECT_NE(e.key, "isExecuting");
}

TEST_F(LookUpFixture, LeavingExecutingAnnouncesOnlyFinished) {
  platform::testing::OperationLog log;
  auto op = std::make_shared<AppMetadataOperation>(record("1000000002"));
  log.watch(*op, "op");
  queue.addOperation(op);
  sandbox.loop().runUntil([&] { return queue.operationCount() == 0; });
  std::vector<std::string> keys;
  for (const auto& e : log.events())
    if (e.change == platform::KeyValueChange::did) keys.push_back(e.key);
  // Only did-change events are compared; isExecuting appears once, so leaving the executing state
  // announces only isFinished.
  EXPECT_EQ(keys, (std::vector<std::string>{"isReady", "isExecuting", "isFinished"}));
}

TEST_F(LookUpFixture, AGoneDelegateHearsNothing) {
  auto op = std::make_shared<AppMetadataOperation>(record("1000000001"));
  {
    auto shortLived = std::make_shared<CountingDelegate>();
    // shortLived is released when this block ends, before the operation is queued.
    op->setDelegate(shortLived);
  }
  queue.addOperation(op);
  sandbox.loop().runUntil([&] { return queue.operationCount() == 0; });
  EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(delegate->reports.load(), 0);
}

TEST(LookUpAddress, NeedsTheBaseInTheBundle) {
  Sandbox sandbox;  // no look-up base
  // Without a look-up base in the sandbox's bundle, lookupURL yields nullopt even for a valid
  // identifier.
  EXPECT_EQ(AppMetadataOperation::lookupURL("1000000001"), std::nullopt);
}

TEST(LookUpAddressDeathTest, ARecordIsRequired) {
  // Constructing with a null record must terminate with this message.
  EXPECT_DEATH(AppMetadataOperation(nullptr), "needs an application record");
}

}  // namespace
