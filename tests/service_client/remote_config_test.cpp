/*
 * Tests the remote configuration client: the controller that fetches on a timer, the shared
 * connection that stores the reply, and the file that keeps the enciphered payload across runs.
 * RefreshSchedule runs against a controllable local service on the sandbox's virtual clock and
 * counts fetches from the recorded exchanges. FetchOutcomes uses a loopback server whose scripted
 * reply can be held back to keep a fetch in flight. The look-up and cache-file tests work on the
 * shared store directly, replacing its payload with bytes, with JSON or through the file at
 * cachePath. relaunch ends one run of the application, so a test can check what the next run reads
 * back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/testing/loopback_server.h"
#include "service_client/remote_config.h"
#include "service_client/string_cipher.h"
#include "tests/service_client/exchange_fixture.h"
#include "tests/tools/service_controls.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using service_testing::ControlledService;
using platform::Date;
using platform::testing::LoopbackReply;
using platform::testing::LoopbackRequest;
using platform::testing::LoopbackServer;
using platform::testing::Sandbox;
using std::chrono::seconds;

// Every payload in these tests is made with this key; a payload made with any other key reads back
// as none.
const std::string kKey = "com.orvane.vpn~~~~~~~~~~~~~~~~~~";

// The payload as the service sends it: the configuration's JSON, enciphered, as Base64 text.
std::string payloadOf(const json& configuration) { return QVExtStore::qv_add(configuration.dump(), kKey); }

// The cache file sits in the device's temporary directory under this name.
fs::path cachePath(Sandbox& sandbox) { return sandbox.device().temporaryDirectory() / "keys"; }

// The content of a regular file, or none for anything else.
std::optional<std::string> regularFileText(const fs::path& path) {
  // symlink_status keeps a link from being followed, so links, FIFOs, directories and missing
  // paths all give none.
  if (!fs::is_regular_file(fs::symlink_status(path))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& path, const std::string& text) {
  // trunc replaces any earlier content instead of appending to it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Posts of the update notification in this process; every one must come from a background queue.
size_t updatePosts() {
  size_t count = 0;
  for (const auto& post : platform::testing::recorder().posts()) {
    if (post.name != "somenotifweneed") continue;
    EXPECT_FALSE(post.onMainThread);
    ++count;
  }
  return count;
}

// The controller's schedule against the local service, on the virtual clock.
class RefreshSchedule : public ::testing::Test {
 protected:
  // Only exchanges whose c1 parameter is "new" are counted, which are the configuration fetches
  // that setMode("new", …) also controls.
  size_t fetches() const {
    const auto all = service.exchanges();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const auto& e) {
      return e.parameters && e.parameters->value("c1", "") == "new";
    }));
  }
  // Seconds since launch on the wall clock, as the controller dates its fetches.
  Date wallAt(double s) const { return launchWall + platform::seconds(s); }
  // Returns only after the launch fetch has run, since oneInst alone just queues it.
  std::shared_ptr<QVCtrl> launchController() {
    auto ctrl = QVCtrl::oneInst();
    sandbox.loop().runUntilIdle();
    return ctrl;
  }

  ControlledService service;
  Sandbox sandbox{service_testing::optionsFor(service.host(), service.certificateFile())};
  // Read once the sandbox exists, this is the wall time at launch, from which every expected fetch
  // date is measured.
  const Date launchWall = sandbox.clock().wallNow();
};

TEST_F(RefreshSchedule, FetchesAtLaunchThenAtTheFirstTickMoreThan120SecondsLater) {
  service.setConfiguration({{"u.f.e", "5"}});
  auto ctrl = QVCtrl::oneInst();
  EXPECT_EQ(fetches(), 0u);  // the first tick is queued, not run by the creation
  sandbox.loop().runUntilIdle();
  EXPECT_EQ(fetches(), 1u);
  // Once the launch fetch has finished, qv_isReady reads false.
  EXPECT_FALSE(ctrl->qv_isReady());
  // qv_frequency counts consecutive failures, and a success resets it to 0.
  EXPECT_EQ(ctrl->qv_frequency(), 0);
  // A success dates the next check by the wall time it finished at, here the moment of launch.
  EXPECT_EQ(ctrl->qv_nextAlertDate(), wallAt(0));
  EXPECT_EQ(QVServerConnect::hasResponse("u.f.e"), json("5"));
  EXPECT_EQ(updatePosts(), 1u);

  // Ticks come every 5 s; at 120 s the gap to the success at 0 is exactly 120 and not more, so the
  // first due tick is at 125 s.
  sandbox.loop().runFor(120.0);
  EXPECT_EQ(fetches(), 1u) << "exactly 120.0 s after a success is not yet due";
  service.setConfiguration({{"u.f.e", "7"}});
  sandbox.loop().runFor(5.0);
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(ctrl->qv_nextAlertDate(), wallAt(125));
  EXPECT_EQ(QVServerConnect::hasResponse("u.f.e"), json("7"));
  EXPECT_EQ(updatePosts(), 2u);

  // The success at 125 s makes 250 s the next due tick, which this run reaches.
  sandbox.loop().runFor(125.0);
  EXPECT_EQ(fetches(), 3u);
  EXPECT_EQ(ctrl->qv_refreshAll()->timeInterval(), 5.0);
  // oneInst hands back the existing controller instead of making another.
  EXPECT_EQ(QVCtrl::oneInst(), ctrl);
}

TEST_F(RefreshSchedule, TwoFailuresThenASuccessNeedNoPause) {
  service.setMode("new", service_testing::Mode::resetConnection);
  auto ctrl = launchController();
  // The launch fetch failed, so the counter reads 1.
  EXPECT_EQ(ctrl->qv_frequency(), 1);
  sandbox.loop().runFor(5.0);
  EXPECT_EQ(ctrl->qv_frequency(), 2);
  EXPECT_EQ(ctrl->qv_nextAlertDate(), std::nullopt);
  EXPECT_EQ(updatePosts(), 0u);

  service.setMode("new", service_testing::Mode::answer);
  sandbox.loop().runFor(5.0);
  // Fetches ran at 0, 5 and 10 s; two failures do not pause the schedule, and the success at 10 s
  // resets the counter and sets the date.
  EXPECT_EQ(fetches(), 3u);
  EXPECT_EQ(ctrl->qv_frequency(), 0);
  EXPECT_EQ(ctrl->qv_nextAlertDate(), wallAt(10));
  EXPECT_EQ(updatePosts(), 1u);
}

TEST_F(RefreshSchedule, ThreeFailuresPauseFor120SecondsThenTryAgain) {
  service.setMode("new", service_testing::Mode::notJSON);
  auto ctrl = launchController();
  sandbox.loop().runFor(10.0);
  // Failures at 0, 5 and 10 s: the third resets the counter and dates 10 s, which then delays the
  // next fetch under the 120 s rule just as a success would.
  EXPECT_EQ(fetches(), 3u);
  EXPECT_EQ(ctrl->qv_frequency(), 0);
  EXPECT_EQ(ctrl->qv_nextAlertDate(), wallAt(10));

  // Measured from 10 s, the tick at 130 s is exactly 120 s later and not due, so the tick at 135 s
  // is the one that fetches.
  sandbox.loop().runFor(120.0);
  EXPECT_EQ(fetches(), 3u);
  sandbox.loop().runFor(5.0);
  EXPECT_EQ(fetches(), 4u);
  EXPECT_EQ(ctrl->qv_frequency(), 1);
  EXPECT_EQ(ctrl->qv_nextAlertDate(), wallAt(10));  // a failure alone does not date anything
  EXPECT_EQ(updatePosts(), 0u);
  EXPECT_EQ(QVServerConnect::hasResponse("u.f.e"), std::nullopt);
}

TEST_F(RefreshSchedule, OnlyTheDistanceToTheLastSuccessCountsNotItsDirection) {
  auto ctrl = launchController();
  auto& clock = sandbox.clock();
  struct Step {
    const char* name;
    double wallShift;  // seconds the wall clock jumps before the next tick
    size_t fetchesAfterTick;
  };
  // From the success at wall 0, in seconds from launch: the first shift puts the next tick at −95,
  // only 95 s away, so nothing happens. The second puts it at −1090, so it fetches and dates
  // −1090. The third puts it at −85, 1005 s from that date, so it fetches again.
  const std::vector<Step> steps = {
      {"set back a little: still within 120 s", -100, 1},
      {"set back far: the last success lies in the future", -1000, 2},
      {"set forward far", +1000, 3},
  };
  for (const auto& s : steps) {
    clock.setWallTime(clock.wallNow() + platform::seconds(s.wallShift));
    sandbox.loop().runFor(5.0);
    EXPECT_EQ(fetches(), s.fetchesAfterTick) << s.name;
  }
  EXPECT_EQ(ctrl->qv_frequency(), 0);
}

TEST_F(RefreshSchedule, TimerRunsOnTheMainLoopWhenFirstAskedForElsewhere) {
  // The first request for the controller comes from a global queue, yet its timer must still fire
  // on the main loop.
  platform::DispatchQueue::global().async([] { QVCtrl::oneInst(); });
  sandbox.loop().runUntilIdle();
  EXPECT_EQ(fetches(), 1u);
  const auto timer = QVCtrl::oneInst()->qv_refreshAll();
  sandbox.loop().runFor(125.0);
  EXPECT_EQ(timer->fireCount(), 26u);  // the first tick and 25 scheduled ones, all run by the main loop
  // Only the launch tick and the tick at 125 s are due, so there are two fetches.
  EXPECT_EQ(fetches(), 2u);
}

TEST_F(RefreshSchedule, LaterRunAnswersFromTheFileWhileTheServiceIsDown) {
  const json configuration = {{"u.f.e", "5"}, {"u.a.l", json::array({{{"aID", "1"}}})}};
  service.setConfiguration(configuration);
  launchController();
  EXPECT_EQ(regularFileText(cachePath(sandbox)), payloadOf(configuration));  // exactly the Base64 text

  sandbox.relaunch();
  // After the relaunch the service drops connections, so any answer must come from the file.
  service.setMode("new", service_testing::Mode::resetConnection);
  // The look-up reads the file before any controller exists in this run.
  EXPECT_EQ(QVServerConnect::hasResponse("u.f.e"), json("5"));
  auto ctrl = launchController();
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(ctrl->qv_frequency(), 1);
  EXPECT_EQ(QVServerConnect::hasResponse("u.a.l"), configuration["u.a.l"]);
  // A failed fetch leaves the file as it was.
  EXPECT_EQ(regularFileText(cachePath(sandbox)), payloadOf(configuration));
  // The first run's post is not counted after the relaunch, and the failed fetch posts nothing.
  EXPECT_EQ(updatePosts(), 0u);
}

// What the exchange takes in, the next run reads back: a payload of several megabytes too.
TEST_F(RefreshSchedule, ALargeConfigurationIsReadBackByTheNextRun) {
  const json configuration = {{"u.f.e", "5"}, {"filler", std::string(6 << 20, 'f')}};
  service.setConfiguration(configuration);
  launchController();
  const auto cached = regularFileText(cachePath(sandbox));
  ASSERT_TRUE(cached);
  // The 6 MiB filler makes the stored text larger than 4 MiB, and the next run must still accept
  // it.
  ASSERT_GT(cached->size(), 4u << 20);

  sandbox.relaunch();
  service.setMode("new", service_testing::Mode::resetConnection);
  EXPECT_EQ(QVServerConnect::hasResponse("u.f.e"), json("5"));
}

TEST_F(RefreshSchedule, ControllerEndsWithItsProcessEvenWithAFetchInFlight) {
  service.setConfiguration({{"u.f.e", "9"}});
  service.setReplyDelay("new", std::chrono::seconds(30));  // in flight for sure when the process ends
  std::weak_ptr<QVCtrl> first = QVCtrl::oneInst();
  // qv_isReady is true while the fetch is in flight, so the wait ends with the delayed reply still
  // outstanding.
  ASSERT_TRUE(sandbox.loop().runUntil([&] {
    const auto ctrl = first.lock();
    return ctrl && ctrl->qv_isReady() && fetches() == 1;
  }));
  // The delay is cleared so that the next run's launch fetch is answered at once.
  service.setReplyDelay("new", std::chrono::milliseconds(0));
  const auto ending = std::chrono::steady_clock::now();
  sandbox.relaunch();  // the fetch is abandoned, not waited for, and the controller goes
  // Measured in real time: the relaunch must not wait for the 30 s reply.
  EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(5));
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(QVServerConnect::hasResponse("u.f.e"), std::nullopt);  // the abandoned reply stored nothing

  // The new run's controller starts with nothing dated and makes its own launch fetch, the second
  // fetch overall.
  auto second = QVCtrl::oneInst();
  EXPECT_EQ(second->qv_nextAlertDate(), std::nullopt);
  sandbox.loop().runUntilIdle();
  EXPECT_EQ(fetches(), 2u);
}

// Against a scripted service: what each kind of reply does to the counter, the date, the
// notification and the cache.
class FetchOutcomes : public ::testing::Test {
 protected:
  FetchOutcomes() {
    // Each POST to this path blocks while holding is set, then returns the reply that is current
    // when it is released.
    server.on("POST", "/data/server/", [this](const LoopbackRequest&) {
      std::unique_lock lock(mutex);
      // bounded, so a failing test cannot hang
      released.wait_for(lock, std::chrono::seconds(30), [this] { return !holding; });
      // The reply is copied out under the lock, so answer() on the test thread cannot change it
      // halfway through.
      return reply;
    });
  }
  // Releasing on teardown lets a waiting handler return instead of keeping the server busy for up
  // to 30 s.
  ~FetchOutcomes() override { release(); }

  void answer(const std::string& body, LoopbackReply::Delivery delivery = LoopbackReply::Delivery::complete) {
    std::lock_guard lock(mutex);
    // The whole reply is reset, so a delivery mode from an earlier answer does not carry over.
    reply = LoopbackReply{};
    reply.body = platform::toBytes(body);
    reply.delivery = delivery;
  }
  void hold() {
    std::lock_guard lock(mutex);
    holding = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    // holding is cleared under the lock before the notify, so a woken handler finds its predicate
    // true.
    released.notify_all();
  }
  Sandbox::Options options() const {
    // The service host is the loopback address with the server's port.
    return service_testing::optionsFor("127.0.0.1:" + std::to_string(server.port()), server.certificateFile());
  }

  LoopbackServer server;
  std::mutex mutex;
  std::condition_variable released;
  bool holding = false;
  LoopbackReply reply;
};

TEST_F(FetchOutcomes, FailureTable) {
  const json before = {{"k", "old"}};
  const json after = {{"k", "new"}};
  struct Case {
    std::string name, body;
    LoopbackReply::Delivery delivery = LoopbackReply::Delivery::complete;
    bool success = false;
    std::optional<json> extsList;     // none: as the first fetch left it
    std::optional<std::string> file;  // after the fetch; it was removed before
    std::optional<json> lookup;       // hasResponse("k") after the fetch
  };
  // Each case starts a fresh run whose launch fetch stores "old", removes the file, and then lets
  // the tick at 125 s fetch with the case's body. Only a JSON object counts as a success. Without
  // rp nothing is stored, while an rp text is stored and written unchanged even when it is no
  // payload, and look-ups then find nothing.
  const std::vector<Case> cases = {
      {"transfer error", std::string(64, 'x'), LoopbackReply::Delivery::resetMidBody, false, {}, {}, json("old")},
      {"body not JSON", "<html>", {}, false, {}, {}, json("old")},
      {"body not UTF-8", "{\"rp\":\"\xff\"}", {}, false, {}, {}, json("old")},
      {"body not an object", "[1]", {}, false, {}, {}, json("old")},
      {"no rp", R"({"in":"A"})", {}, true, {}, {}, json("old")},
      {"rp a number", R"({"rp":5})", {}, false, {}, {}, json("old")},
      {"rp null", R"({"rp":null})", {}, false, {}, {}, json("old")},
      {"rp an object", R"({"rp":{"k":"new"}})", {}, false, {}, {}, json("old")},
      {"rp a new payload", json{{"rp", payloadOf(after)}}.dump(), {}, true, json(payloadOf(after)),
       payloadOf(after), json("new")},
      {"rp a text that is no payload", R"({"rp":"garbage"})", {}, true, json("garbage"), "garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox(options());
    const Date launchWall = sandbox.clock().wallNow();
    answer(json{{"rp", payloadOf(before)}}.dump());
    auto ctrl = QVCtrl::oneInst();
    sandbox.loop().runUntilIdle();
    ASSERT_EQ(QVServerConnect::hasResponse("k"), json("old"));
    fs::remove(cachePath(sandbox));  // shows whether the fetch writes the file

    answer(c.body, c.delivery);
    // requests is read after the answer is set, and exactly one more request must arrive within
    // the 125 s.
    const auto requests = server.requestCount();
    sandbox.loop().runFor(125.0);
    ASSERT_EQ(server.requestCount(), requests + 1);
    EXPECT_EQ(ctrl->qv_frequency(), c.success ? 0 : 1);
    // A success dates 125 s, while a failure leaves the date of the launch success.
    EXPECT_EQ(ctrl->qv_nextAlertDate(), launchWall + seconds(c.success ? 125 : 0));
    // The launch fetch posted once, so a second post shows the case succeeded.
    EXPECT_EQ(updatePosts(), c.success ? 2u : 1u);
    // extsList holds the stored rp text, which is still the launch payload unless the case stored
    // a new one.
    EXPECT_EQ(QVServerConnect::oneInst()->extsList(), c.extsList.value_or(json(payloadOf(before))));
    EXPECT_EQ(regularFileText(cachePath(sandbox)), c.file);
    EXPECT_EQ(QVServerConnect::hasResponse("k"), c.lookup);
  }

  // a result that is no text, with none ever stored, is a failure and writes nothing
  Sandbox sandbox(options());
  answer(R"({"rp":5})");
  QVServerConnect::oneInst();
  auto ctrl = QVCtrl::oneInst();
  sandbox.loop().runUntilIdle();
  EXPECT_EQ(ctrl->qv_frequency(), 1);
  EXPECT_EQ(updatePosts(), 0u);
  // symlink_status makes even a dangling link count as something written.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cachePath(sandbox))));
  EXPECT_EQ(QVServerConnect::hasResponse("k"), std::nullopt);
}

TEST_F(FetchOutcomes, TickWhileInFlightNeitherFetchesNorQueuesOne) {
  Sandbox sandbox(options());
  answer("<html>");  // a failure: only the in-flight flag keeps the next tick from fetching
  hold();
  auto ctrl = QVCtrl::oneInst();
  // Waits until the fetch is in flight and the server is holding its request.
  ASSERT_TRUE(sandbox.loop().runUntil([&] { return ctrl->qv_isReady(); }));
  ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(30)));
  // Both ways of starting a refresh are tried while the first fetch is held.
  ctrl->qv_refreshStatus();
  ctrl->qv_refreshAll()->fire();
  release();
  sandbox.loop().runUntilIdle();
  // Only the held request reached the server, and nothing was queued to run after it.
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_FALSE(ctrl->qv_isReady());
  EXPECT_EQ(ctrl->qv_frequency(), 1);

  // The next tick, with nothing in flight, fetches again.
  sandbox.loop().runFor(5.0);
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(FetchOutcomes, CompletionGetsTheErrorOnTheTransferQueue) {
  Sandbox sandbox(options());
  struct Seen {
    std::optional<platform::Error> error;
    bool onMain = true;
    int calls = 0;
  };
  // Each call makes one fetch and runs until idle, returning what its completion saw; onMain
  // starts true, so a completion that never ran cannot pass as off the main thread.
  auto fetch = [&] {
    auto seen = std::make_shared<Seen>();
    QVServerConnect::qv_createServer([seen](std::optional<platform::Error> error) {
      seen->error = std::move(error);
      seen->onMain = platform::isMainThread();
      ++seen->calls;
    });
    sandbox.loop().runUntilIdle();
    return *seen;
  };
  answer("<html>");
  auto failed = fetch();
  EXPECT_EQ(failed.calls, 1);
  EXPECT_FALSE(failed.onMain);
  ASSERT_TRUE(failed.error);
  // A body that is not JSON reports its error in this domain.
  EXPECT_EQ(failed.error->domain, "NSCocoaErrorDomain");

  answer(json{{"rp", payloadOf({{"k", 1}})}}.dump());
  auto succeeded = fetch();
  EXPECT_EQ(succeeded.calls, 1);
  EXPECT_EQ(succeeded.error, std::nullopt);
  EXPECT_EQ(QVServerConnect::hasResponse("k"), json(1));
  EXPECT_EQ(updatePosts(), 0u);  // the notification is the controller's, not the fetch's
}

// Look-ups read the stored payload as it is; whatever is wrong with it, none.
TEST(RemoteConfigLookUp, AnswersTable) {
  Sandbox sandbox;
  auto& cache = QVServerConnect::oneInst()->resources1();
  const json configuration = {{"a", 1}, {"n", nullptr}, {"o", {{"x", json::array({1})}}}};
  std::string damaged = payloadOf(configuration);
  // A 0xFF byte inserted in the middle makes the stored text invalid UTF-8.
  damaged.insert(damaged.size() / 2, "\xff");
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    std::vector<std::pair<std::optional<std::string>, std::optional<json>>> lookups;
  };
  // Cases run in order on the same store, the first storing nothing and each later one replacing
  // the payload before its look-ups. A look-up answers only for a key of a top-level object in a
  // payload made with kKey; no name, an empty name and every other case give none.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, {{"a", std::nullopt}}},
      {"an object",
       payloadOf(configuration),
       {{"a", json(1)},
        {"n", json(nullptr)},  // JSON null is a value
        {"o", configuration["o"]},
        {"missing", std::nullopt},
        {std::nullopt, std::nullopt},
        {"", std::nullopt}}},
      {"an array", payloadOf(json::array({1, 2})), {{"0", std::nullopt}, {"a", std::nullopt}}},
      {"a number", payloadOf(json(5)), {{"a", std::nullopt}}},
      {"a text", payloadOf(json("a")), {{"a", std::nullopt}}},
      {"not enciphered", configuration.dump(), {{"a", std::nullopt}}},
      {"another key", QVExtStore::qv_add(configuration.dump(), std::string(32, 'x')), {{"a", std::nullopt}}},
      {"deciphers to no UTF-8", QVExtStore::qv_add(std::string("\xff\xfe"), kKey), {{"a", std::nullopt}}},
      {"stored bytes not UTF-8", damaged, {{"a", std::nullopt}}},
      {"empty", "", {{"a", std::nullopt}}},
  };
  for (const auto& c : cases) {
    if (c.stored) cache.qv_extend(platform::toBytes(*c.stored));
    for (const auto& [name, expected] : c.lookups)
      EXPECT_EQ(QVServerConnect::hasResponse(name), expected) << c.name << " / " << name.value_or("(none)");
  }
}

// Each payload is read once; whatever replaces it, even the same bytes again, is read anew.
TEST(RemoteConfigLookUp, AnswersFollowEveryReplacementOfThePayload) {
  Sandbox sandbox;
  auto& cache = QVServerConnect::oneInst()->resources1();
  const std::string one = payloadOf({{"v", 1}});
  const std::string two = payloadOf({{"v", 2}});
  // Steps run in order. The empty step shows that a reading is reused. Bytes seen before are read
  // anew after another payload. Empty bytes read as none. A JSON text is stored like bytes, while
  // a JSON number is ignored. Writing the file and calling qv_count reloads the payload from the
  // file.
  const std::vector<std::pair<std::function<void()>, std::optional<json>>> steps = {
      {[&] { cache.qv_extend(platform::toBytes(one)); }, json(1)},
      {[] {}, json(1)},
      {[&] { cache.qv_extend(platform::toBytes(two)); }, json(2)},
      {[&] { cache.qv_extend(platform::toBytes(one)); }, json(1)},
      {[&] { cache.qv_extend(platform::toBytes("")); }, std::nullopt},
      {[&] { cache.qv_extend(std::optional<json>(one)); }, json(1)},
      {[&] { cache.qv_extend(std::optional<json>(7)); }, json(1)},  // ignored: the reading stands
      {[&] {
         writeText(cachePath(sandbox), two);
         cache.qv_count();
       },
       json(2)},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i].first();
    EXPECT_EQ(QVServerConnect::hasResponse("v"), steps[i].second) << "step " << i;
  }

  // a reading is of one payload under one key, and stays whole for whoever holds it
  const auto reading = cache.configuration(kKey);
  ASSERT_TRUE(reading);
  EXPECT_EQ(cache.configuration(kKey), reading);  // not read again
  // A different key gives no reading at all.
  EXPECT_EQ(cache.configuration(std::string(32, 'x')), nullptr);
  EXPECT_EQ(cache.configuration(kKey)->at("v"), 2);
  cache.qv_extend(platform::toBytes(one));
  // A reading already handed out keeps its values after the payload is replaced.
  EXPECT_EQ(reading->at("v"), 2);
  EXPECT_EQ(cache.configuration(kKey)->at("v"), 1);
}

TEST(RemoteConfigLookUp, ReadsWhileThePayloadIsReplaced) {
  Sandbox sandbox;
  auto& cache = QVServerConnect::oneInst()->resources1();
  const std::string one = payloadOf({{"v", 1}});
  const std::string two = payloadOf({{"v", 2}});
  cache.qv_extend(platform::toBytes(one));
  // Counts any answer other than the two payloads' values, which would reveal a half-replaced
  // reading.
  std::atomic<int> torn{0};
  for (int reader = 0; reader < 2; ++reader)
    platform::DispatchQueue::global().async([&] {
      for (int i = 0; i < 200; ++i) {
        const auto v = QVServerConnect::hasResponse("v");
        if (v != json(1) && v != json(2)) ++torn;
      }
    });
  // Each round stores a payload and calls qv_load; the last round, i = 199, is odd, so the file
  // ends up holding one.
  for (int i = 0; i < 200; ++i) {
    cache.qv_extend(std::optional<json>(i % 2 ? one : two));
    cache.qv_load();
  }
  sandbox.loop().runUntilIdle();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(regularFileText(cachePath(sandbox)), one);
}

// The cache file: what a launch reads, and what a fetch leaves behind.
TEST(RemoteConfigCacheFile, CountKeepsThePayloadWhenThereIsNoFile) {
  Sandbox sandbox;
  AFL_PREFIXDevice cache;
  EXPECT_EQ(cache.filePath(), cachePath(sandbox));
  // a file the device keeps as its own: a killed write's leftovers go at the next open
  EXPECT_EQ(cache.filePath().filename(), platform::Device::OwnFiles::cache);
  // With no file, qv_count leaves the in-memory payload as it was, here none.
  cache.qv_count();
  EXPECT_EQ(cache.qv_list(), std::nullopt);
  cache.qv_extend(std::optional<json>("in memory"));
  cache.qv_extend(std::optional<json>(5));  // neither text nor bytes: ignored
  cache.qv_count();
  EXPECT_EQ(cache.qv_list(), platform::toBytes("in memory"));
  writeText(cachePath(sandbox), "from file");
  // A file that is present replaces the in-memory payload.
  cache.qv_count();
  EXPECT_EQ(cache.qv_list(), platform::toBytes("from file"));
  // Binary JSON is stored as its raw bytes.
  cache.qv_extend(std::optional<json>(json::binary({0x41, 0x42})));
  EXPECT_EQ(cache.qv_list(), platform::toBytes("AB"));
}

TEST(RemoteConfigCacheFile, WhatIsNotOurRegularFileCountsAsMissingAndIsReplaced) {
  ControlledService service;
  const json mine = {{"k", "mine"}};
  const json planted = {{"k", "planted"}};
  service.setConfiguration(mine);
  struct Case {
    std::string name;
    std::function<void(const fs::path& keys, const fs::path& elsewhere)> plant;
  };
  // Each case plants something at the cache path that must read as missing: a link, even one to a
  // valid payload; a FIFO, which a plain open for reading would block on; and a file whose payload
  // is larger than kMaximumFileBytes.
  const std::vector<Case> cases = {
      {"a link to a payload elsewhere",
       [&](const fs::path& keys, const fs::path& elsewhere) {
         writeText(elsewhere, payloadOf(planted));
         fs::create_symlink(elsewhere, keys);
       }},
      {"a FIFO", [](const fs::path& keys, const fs::path&) { ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0); }},
      {"larger than a few megabytes",
       [&](const fs::path& keys, const fs::path&) {
         writeText(keys, payloadOf({{"k", std::string(AFL_PREFIXDevice::kMaximumFileBytes, 'a')}}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox(service_testing::optionsFor(service.host(), service.certificateFile()));
    const fs::path elsewhere = sandbox.device().root() / "elsewhere";
    c.plant(cachePath(sandbox), elsewhere);
    EXPECT_EQ(QVServerConnect::hasResponse("k"), std::nullopt);  // the shared client reads the file here

    QVServerConnect::qv_createServer([](auto) {});
    sandbox.loop().runUntilIdle();
    // The fetch replaces whatever was planted with a regular file holding the service's payload.
    EXPECT_EQ(regularFileText(cachePath(sandbox)), payloadOf(mine));
    EXPECT_EQ(QVServerConnect::hasResponse("k"), json("mine"));
    // When a link target was made, it is left untouched.
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(regularFileText(elsewhere), payloadOf(planted));
    }
  }
}

TEST(RemoteConfigCacheFile, FileThatCannotBeWrittenStillCountsAsASuccess) {
  ControlledService service;
  service.setConfiguration({{"k", "v"}});
  Sandbox sandbox(service_testing::optionsFor(service.host(), service.certificateFile()));
  fs::create_directory(cachePath(sandbox));  // no file can be renamed over a directory
  auto ctrl = QVCtrl::oneInst();
  sandbox.loop().runUntilIdle();
  // The unwritable file does not turn the fetch into a failure.
  EXPECT_EQ(ctrl->qv_frequency(), 0);
  EXPECT_TRUE(ctrl->qv_nextAlertDate());
  EXPECT_EQ(updatePosts(), 1u);
  EXPECT_EQ(QVServerConnect::hasResponse("k"), json("v"));  // from memory
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.device().temporaryDirectory()), {}), 1)
      << "no temporary file left behind";

  sandbox.relaunch();
  service.setMode("new", service_testing::Mode::resetConnection);
  // Nothing reached the file, so the next run has nothing to read.
  EXPECT_EQ(QVServerConnect::hasResponse("k"), std::nullopt);
}

}  // namespace
