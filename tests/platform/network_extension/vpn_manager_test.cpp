/*
 * Tests the simulated per-process VPN manager: how it saves and loads preferences, how its tunnel
 * status moves, and how it behaves across relaunches, damaged files, failed writes and use from
 * many threads. Each test builds a Sandbox, a fresh simulated device and process with a
 * controllable event loop and clock. The helpers below drive the manager's asynchronous saves and
 * loads to completion on that loop, and StatusLog records each status notification. vpnFacility()
 * controls the device side: it scripts timings, refusals and tunnel status, and records saves,
 * loads, starts and stops for later checks. All times are simulated, so exact equalities such as
 * start plus 0.3 seconds hold.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process.h"
#include "platform/foundation/queues.h"
#include "platform/network_extension/vpn_manager.h"
#include "platform/testing/vpn_testing.h"
#include "platform/security/keychain.h"
#include "platform/testing/child.h"
#include "platform/testing/collected.h"
#include "platform/testing/full_disk.h"
#include "platform/testing/sandbox.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::vpnFacility;
using Dict = PlistValue::Dictionary;

// Looked up on every call rather than cached, because a relaunch replaces the process-wide manager
// and a cached pointer would still name the old process's object.
std::shared_ptr<NEVPNManager> manager() { return NEVPNManager::sharedManager(); }
// Reads the live status. It stays invalid until a load in this process finds a saved
// configuration.
NEVPNStatus status() { return manager()->connection()->status(); }
// The process's simulated clock, which only advances as the sandbox loop runs. That is why tests
// can compare times with EXPECT_EQ.
Duration now() { return Process::current().clock().now(); }

// One observed completion call: its error, whether it ran on the main thread, and the simulated
// time it ran.
struct Outcome {
  std::optional<Error> error;
  bool onMainThread = true;
  Duration at{};
};

// Collects outcomes from completion handlers. Each handler captures this, so a Completions must
// outlive every call it hands out; the helpers wait for the expected count before returning.
class Completions : public testing::Collected<Outcome> {
 public:
  // The thread and time are taken inside the handler, so they describe where and when the manager
  // invoked the completion, not when it was requested.
  NEVPNManager::Completion handler() {
    return [this](std::optional<Error> error) { add(Outcome{std::move(error), isMainThread(), now()}); };
  }
};

// What each status notification showed when it arrived.
struct Seen {
  NEVPNStatus status;
  bool onMainThread;
  const void* object;
};

// Records status notifications. The callback writes into a shared State through a raw pointer, and
// that State is passed as the observer. The mutex is needed because notifications arrive on
// threads other than the test's.
class StatusLog {
 public:
  // Observes the current process's default centre; call again after a relaunch.
  void attach() {
    NotificationCenter::defaultCenter().addObserver(state_, NEVPNStatusDidChangeNotification,
                                                    [state = state_.get()](const Notification& n) {
                                                      // The status is read when the notification is
                                                      // handled, not carried by it. That is why reach()
                                                      // drains the loop before any check of what was
                                                      // logged.
                                                      Seen seen{status(), isMainThread(), n.object};
                                                      std::lock_guard lock(state->mutex);
                                                      state->seen.push_back(seen);
                                                    });
  }
  // Returns a copy taken under the lock, so callers can iterate while further notifications are
  // still being appended.
  std::vector<Seen> seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
  }
  std::vector<NEVPNStatus> statuses() const {
    std::vector<NEVPNStatus> out;
    for (const auto& s : seen()) out.push_back(s.status);
    return out;
  }
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->seen.clear();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<Seen> seen;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits for the single completion, then runs until idle so that notifications and follow-up work
// caused by the save have landed. If the loop gives up, a synthetic "no completion" error is
// returned, so comparisons with nullopt fail instead of passing silently.
std::optional<Error> saveAndWait(Sandbox& s) {
  Completions c;
  manager()->saveToPreferences(c.handler());
  EXPECT_TRUE(s.loop().runUntil([&] { return c.count() == 1; }));
  s.loop().runUntilIdle();
  return c.count() ? c.all()[0].error : Error{"test", 0, "no completion"};
}

// Mirrors saveAndWait for a load: it waits for exactly one completion, drains the loop, and
// returns the completion's error or the synthetic one.
std::optional<Error> loadAndWait(Sandbox& s) {
  Completions c;
  manager()->loadFromPreferences(c.handler());
  EXPECT_TRUE(s.loop().runUntil([&] { return c.count() == 1; }));
  s.loop().runUntilIdle();
  return c.count() ? c.all()[0].error : Error{"test", 0, "no completion"};
}

// A keychain item's persistent reference.
Bytes keychainReference(const std::string& account, const std::string& value) {
  const Dict item{{kSecClass, PlistValue(kSecClassGenericPassword)},
                  {kSecAttrService, PlistValue("VPN")},
                  {kSecAttrAccount, PlistValue(toBytes(account))},
                  {kSecValueData, PlistValue(toBytes(value))},
                  {kSecReturnPersistentRef, PlistValue(true)}};
  std::optional<PlistValue> ref;
  EXPECT_EQ(SecItemAdd(item, &ref), errSecSuccess);
  return ref && ref->asData() ? *ref->asData() : Bytes{};
}

// Removes every generic-password item with this account. Any reference made earlier for it then
// names nothing, which is how tests provoke a failed connect.
void deleteKeychainItem(const std::string& account) {
  EXPECT_EQ(SecItemDelete({{kSecClass, PlistValue(kSecClassGenericPassword)},
                           {kSecAttrAccount, PlistValue(toBytes(account))}}),
            errSecSuccess);
}

// A configuration the simulated tunnel can bring up.
std::shared_ptr<NEVPNProtocolIKEv2> workingIKEv2() {
  auto p = std::make_shared<NEVPNProtocolIKEv2>();
  p->serverAddress = "vpn.example.test";
  p->localIdentifier = "OrvaneVPN";
  p->authenticationMethod = NEVPNIKEAuthenticationMethod::sharedSecret;
  p->sharedSecretReference = keychainReference("shared", "psk");
  p->passwordReference = keychainReference("password", "psk");
  return p;
}

// Saves `configuration` enabled and loads it, as the tunnel manager does before a start.
void install(Sandbox& s, std::shared_ptr<NEVPNProtocol> configuration, bool enabled = true) {
  manager()->setProtocolConfiguration(std::move(configuration));
  manager()->setEnabled(enabled);
  ASSERT_EQ(saveAndWait(s), std::nullopt);
  ASSERT_EQ(loadAndWait(s), std::nullopt);
}

// Runs until the status is reached and the notifications it brought have been delivered.
bool reach(Sandbox& s, NEVPNStatus wanted) {
  const bool reached = s.loop().runUntil([&] { return status() == wanted; });
  s.loop().runUntilIdle();
  return reached;
}

// A refused start makes the test fail here, with the manager's reason. The result is returned so
// callers can also check it.
bool startTunnel() {
  Error error;
  const bool started = manager()->connection()->startVPNTunnelAndReturnError(&error);
  EXPECT_TRUE(started) << error.localizedDescription;
  return started;
}

// Checks that a loaded protocol matches what was saved. It must be an equal but separate object,
// since a load builds its own. IKEv2 cases pass the IPSec checks too, because the IPSec cast must
// succeed for them. The security-association parameters are only compared once both sides are
// shown to be IKEv2.
void expectSameProtocol(const NEVPNProtocol* expected, const NEVPNProtocol* actual, const std::string& name) {
  ASSERT_EQ(expected == nullptr, actual == nullptr) << name;
  if (!expected) return;
  EXPECT_NE(expected, actual) << name << ": a load gives an object of its own";
  EXPECT_EQ(expected->serverAddress, actual->serverAddress) << name;
  EXPECT_EQ(expected->username, actual->username) << name;
  EXPECT_EQ(expected->passwordReference, actual->passwordReference) << name;
  EXPECT_EQ(expected->disconnectOnSleep, actual->disconnectOnSleep) << name;
  auto* e = dynamic_cast<const NEVPNProtocolIPSec*>(expected);
  auto* a = dynamic_cast<const NEVPNProtocolIPSec*>(actual);
  ASSERT_TRUE(e && a) << name;
  EXPECT_EQ(e->authenticationMethod, a->authenticationMethod) << name;
  EXPECT_EQ(e->useExtendedAuthentication, a->useExtendedAuthentication) << name;
  EXPECT_EQ(e->sharedSecretReference, a->sharedSecretReference) << name;
  EXPECT_EQ(e->localIdentifier, a->localIdentifier) << name;
  EXPECT_EQ(e->remoteIdentifier, a->remoteIdentifier) << name;
  auto* e2 = dynamic_cast<const NEVPNProtocolIKEv2*>(expected);
  auto* a2 = dynamic_cast<const NEVPNProtocolIKEv2*>(actual);
  ASSERT_EQ(e2 == nullptr, a2 == nullptr) << name << ": the kind survives";
  if (!e2) return;
  EXPECT_EQ(e2->ikeSecurityAssociationParameters, a2->ikeSecurityAssociationParameters) << name;
  EXPECT_EQ(e2->childSecurityAssociationParameters, a2->childSecurityAssociationParameters) << name;
}

// Within one process every call gets the same manager and connection, and everything is empty with
// status invalid until a load. Once this test drops its own reference, the relaunch leaves the old
// manager with no owners, and a new one is created for the new process.
TEST(NEVPNManager, OneManagerPerProcessWithNothingUntilLoaded) {
  Sandbox s;
  auto m = manager();
  EXPECT_EQ(manager(), m);
  EXPECT_EQ(m->connection(), manager()->connection());
  EXPECT_EQ(m->protocolConfiguration(), nullptr);
  EXPECT_EQ(m->localizedDescription(), std::nullopt);
  EXPECT_FALSE(m->enabled());
  EXPECT_FALSE(m->onDemandEnabled());
  EXPECT_EQ(status(), NEVPNStatus::invalid);

  std::weak_ptr<NEVPNManager> old = m;
  m.reset();
  s.relaunch();
  EXPECT_TRUE(old.expired());
  EXPECT_NE(manager(), nullptr);
}

TEST(VPNPreferences, SaveAndLoadKeepEveryPropertyAcrossARelaunch) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<NEVPNProtocol>()> make;
    std::optional<std::string> description;
    bool enabled, onDemand;
  };
  const std::vector<Case> cases = {
      {"IKEv2 with every property",
       [] {
         auto p = std::make_shared<NEVPNProtocolIKEv2>();
         p->serverAddress = "203.0.113.7";
         p->username = "kept from before";
         p->passwordReference = Bytes{0, 1, 2, 255};
         p->disconnectOnSleep = true;
         p->authenticationMethod = NEVPNIKEAuthenticationMethod::sharedSecret;
         p->useExtendedAuthentication = true;
         p->sharedSecretReference = Bytes{9, 8, 7};
         p->localIdentifier = "OrvaneVPN";
         p->remoteIdentifier = "install-id";
         p->ikeSecurityAssociationParameters = {NEVPNIKEv2DiffieHellmanGroup::group14,
                                                NEVPNIKEv2EncryptionAlgorithm::algorithmAES128,
                                                NEVPNIKEv2IntegrityAlgorithm::SHA96};
         p->childSecurityAssociationParameters = {NEVPNIKEv2DiffieHellmanGroup::group19,
                                                  NEVPNIKEv2EncryptionAlgorithm::algorithmAES256GCM,
                                                  NEVPNIKEv2IntegrityAlgorithm::SHA384};
         return p;
       },
       "OrvaneVPN", true, true},
      {"IKEv2 with empty texts and references",
       [] {
         auto p = std::make_shared<NEVPNProtocolIKEv2>();
         p->serverAddress = "";
         p->localIdentifier = "";
         p->sharedSecretReference = Bytes{};
         p->passwordReference = Bytes{};
         return p;
       },
       "", false, false},
      {"IKEv2 with nothing optional", [] { return std::make_shared<NEVPNProtocolIKEv2>(); }, std::nullopt, true,
       false},
      {"IPsec, not IKEv2",
       [] {
         auto p = std::make_shared<NEVPNProtocolIPSec>();
         p->serverAddress = "old.example.test";
         p->localIdentifier = "Other";
         return p;
       },
       "Other", false, true},
      {"no protocol", [] { return nullptr; }, "empty", true, true},
  };
  for (const auto& c : cases) {
    Sandbox s;
    // The original object stays alive past the relaunch so the loaded copy can be compared with
    // it, and shown to be a distinct object.
    const auto original = c.make();
    manager()->setProtocolConfiguration(original);
    manager()->setLocalizedDescription(c.description);
    manager()->setEnabled(c.enabled);
    manager()->setOnDemandEnabled(c.onDemand);
    EXPECT_EQ(saveAndWait(s), std::nullopt) << c.name;

    s.relaunch();
    EXPECT_EQ(manager()->protocolConfiguration(), nullptr) << c.name;
    EXPECT_EQ(loadAndWait(s), std::nullopt) << c.name;
    expectSameProtocol(original.get(), manager()->protocolConfiguration().get(), c.name);
    EXPECT_EQ(manager()->localizedDescription(), c.description) << c.name;
    EXPECT_EQ(manager()->enabled(), c.enabled) << c.name;
    EXPECT_EQ(manager()->onDemandEnabled(), c.onDemand) << c.name;
    EXPECT_TRUE(s.consoleLines().empty()) << c.name;
  }
}

// A load with nothing saved succeeds and resets the properties to empty, so unsaved changes are
// discarded rather than kept.
TEST(VPNPreferences, SaveStoresThePropertiesAsTheyWereAtTheCallAndLoadReplacesUnsavedOnes) {
  Sandbox s;
  // nothing saved: the load succeeds and empties the properties
  manager()->setProtocolConfiguration(std::make_shared<NEVPNProtocolIKEv2>());
  manager()->setEnabled(true);
  manager()->setLocalizedDescription("unsaved");
  EXPECT_EQ(loadAndWait(s), std::nullopt);
  EXPECT_EQ(manager()->protocolConfiguration(), nullptr);
  EXPECT_EQ(manager()->localizedDescription(), std::nullopt);
  EXPECT_FALSE(manager()->enabled());

  auto held = std::make_shared<NEVPNProtocolIKEv2>();
  held->serverAddress = "a.example.test";
  manager()->setProtocolConfiguration(held);
  manager()->setEnabled(true);
  Completions c;
  manager()->saveToPreferences(c.handler());
  // changes after the call, to the held object too, are not part of that save
  held->serverAddress = "changed.example.test";
  manager()->setEnabled(false);
  manager()->setOnDemandEnabled(true);
  ASSERT_TRUE(s.loop().runUntil([&] { return c.count() == 1; }));
  EXPECT_EQ(c.all()[0].error, std::nullopt);

  EXPECT_EQ(loadAndWait(s), std::nullopt);
  auto loaded = std::dynamic_pointer_cast<NEVPNProtocolIKEv2>(manager()->protocolConfiguration());
  ASSERT_TRUE(loaded);
  EXPECT_NE(loaded, held);
  EXPECT_EQ(loaded->serverAddress, "a.example.test");
  EXPECT_TRUE(manager()->enabled());
  EXPECT_FALSE(manager()->onDemandEnabled());
}

// Two saves are issued back to back, so both complete at t0 + 0.25. Nothing may arrive before
// then, which the check after runFor(0.2) covers. Completions must run one at a time, off the main
// thread, in call order. The long runFor(5.0) after the load gives any duplicate completion time
// to show up before the counts are checked.
TEST(VPNPreferences, CompletionsComeExactlyOnceAfterTheirDelayOffTheMainThreadInCallOrder) {
  Sandbox s;
  vpnFacility().setTimings({.save = 0.25, .load = 0.4, .connect = 0.3, .disconnect = 0.2});
  Completions saves;
  // the first completion lingers; the second must not start until it has returned
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Builds a handler that counts how many completions are running at once. If another is already
  // running on entry, overlapped is set. The lingering variant yields for a while so that a second
  // completion running alongside it would be caught.
  auto oneAtATime = [&](bool linger) {
    return [&, linger, record = saves.handler()](std::optional<Error> error) {
      if (running.fetch_add(1) != 0) overlapped = true;
      // The yield loop is capped at 20000 rounds so that a correctly serialized manager does not
      // stall the test. It also ends early once an overlap has been seen.
      for (int i = 0; linger && i < 20000 && !overlapped; ++i) std::this_thread::yield();
      running.fetch_sub(1);
      record(std::move(error));
    };
  };
  const Duration t0 = now();
  manager()->setLocalizedDescription("first");
  manager()->saveToPreferences(oneAtATime(true));
  manager()->setLocalizedDescription("second");
  manager()->saveToPreferences(oneAtATime(false));
  EXPECT_EQ(saves.count(), 0u);
  s.loop().runFor(0.2);
  EXPECT_EQ(saves.count(), 0u);
  ASSERT_TRUE(s.loop().runUntil([&] { return saves.count() == 2; }));
  EXPECT_FALSE(overlapped);

  Completions loads;
  const Duration t1 = now();
  manager()->loadFromPreferences(loads.handler());
  ASSERT_TRUE(s.loop().runUntil([&] { return loads.count() == 1; }));
  s.loop().runFor(5.0);

  ASSERT_EQ(saves.count(), 2u);
  ASSERT_EQ(loads.count(), 1u);
  for (const auto& o : saves.all()) {
    EXPECT_EQ(o.error, std::nullopt);
    EXPECT_FALSE(o.onMainThread);
    EXPECT_EQ(o.at, t0 + seconds(0.25));
  }
  EXPECT_FALSE(loads.all()[0].onMainThread);
  EXPECT_EQ(loads.all()[0].at, t1 + seconds(0.4));
  // the later save is what the device keeps
  EXPECT_EQ(manager()->localizedDescription(), "second");

  // no completion is fine, and the save still happens
  manager()->setLocalizedDescription("third");
  // Called with no completion. The facility records this in hadCompletion, and the save still
  // happens.
  manager()->saveToPreferences();
  s.loop().runFor(1.0);
  // Three records: the two timed saves and the one without a completion. Only one load was issued,
  // so loadCount is 1.
  const auto records = vpnFacility().saves();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].hadCompletion);
  EXPECT_FALSE(records[2].hadCompletion);
  EXPECT_EQ(records[2].configuration.localizedDescription, "third");
  EXPECT_EQ(vpnFacility().savedConfiguration()->localizedDescription, "third");
  EXPECT_EQ(vpnFacility().loadCount(), 1);
}

// Refusals queue in order: permissionDenied once, then `other` twice. The three saves after the
// first one fail in that order, and the device keeps the earlier "kept" configuration throughout.
// The fourth save uses up the script and stores the in-memory "refused", which the load after the
// relaunch finds.
TEST(VPNPreferences, RefusedSavesReportTheirErrorAndKeepWhatWasSaved) {
  Sandbox s;
  manager()->setLocalizedDescription("kept");
  ASSERT_EQ(saveAndWait(s), std::nullopt);

  vpnFacility().refuseNextSaves(testing::VPNFacilityControl::permissionDenied());
  const Error other{"NEVPNErrorDomain", 5, "the disk is full"};
  vpnFacility().refuseNextSaves(other, 2);
  manager()->setLocalizedDescription("refused");
  const auto first = saveAndWait(s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->localizedDescription, "permission denied");
  EXPECT_EQ(saveAndWait(s), other);
  EXPECT_EQ(saveAndWait(s), other);
  EXPECT_EQ(vpnFacility().savedConfiguration()->localizedDescription, "kept");

  EXPECT_EQ(saveAndWait(s), std::nullopt);  // the script is spent
  const auto records = vpnFacility().saves();
  // Five records: index 0 is the first successful save, 1 to 3 are the refusals, and 4 is the save
  // that went through.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1].error, first);
  EXPECT_EQ(records[4].error, std::nullopt);
  s.relaunch();
  EXPECT_EQ(loadAndWait(s), std::nullopt);
  EXPECT_EQ(manager()->localizedDescription(), "refused");
}

// After a failed load the unsaved in-memory description stays, nothing is installed, and the
// status stays invalid. The retry then finds the configuration, and the status becomes
// disconnected, because it is known but was never started in this launch.
TEST(VPNPreferences, FailedLoadChangesNothing) {
  Sandbox s;
  install(s, workingIKEv2());
  s.relaunch();
  const Error failure{"NEVPNErrorDomain", 5, "the preferences are busy"};
  vpnFacility().failNextLoads(failure);
  manager()->setLocalizedDescription("unsaved");
  EXPECT_EQ(loadAndWait(s), failure);
  EXPECT_EQ(manager()->localizedDescription(), "unsaved");
  EXPECT_EQ(manager()->protocolConfiguration(), nullptr);
  EXPECT_EQ(status(), NEVPNStatus::invalid);

  EXPECT_EQ(loadAndWait(s), std::nullopt);
  EXPECT_NE(manager()->protocolConfiguration(), nullptr);
  EXPECT_EQ(status(), NEVPNStatus::disconnected);
}

// Each case installs and connects a tunnel so that a valid file exists, ends the process, and
// damages the file. On the next launch, just creating the manager must log one line, move the
// damaged entry aside with its type and bytes intact, and behave as if nothing were saved, losing
// the tunnel state too. A fresh save afterwards must survive a relaunch with no further lines.
TEST(VPNPreferences, DamagedFileIsKeptAsideAndTreatedAsNothingSaved) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  // Builds a damage step that writes the given text over the file. Its ASSERT only ends that
  // lambda.
  auto text = [](std::string t) { return [t](const fs::path& p) { ASSERT_TRUE(writeFileAtomically(p, t)); }; };
  const std::vector<Case> cases = {
      {"not JSON", text("\x01\x02{{{ not json")},
      {"empty", text("")},
      {"not an object", text("[1,2,3]")},
      {"another format", text(R"({"format":2,"tunnel":1})")},
      {"a tunnel status out of range", text(R"({"format":1,"tunnel":9})")},
      {"enabled as a text", text(R"({"format":1,"tunnel":1,"configuration":{"enabled":"yes","onDemandEnabled":false}})")},
      {"a reference that is not Base64",
       text(R"({"format":1,"tunnel":3,"configuration":{"enabled":true,"onDemandEnabled":false,"protocol":)"
            R"({"type":"IPSec","disconnectOnSleep":false,"authenticationMethod":2,"useExtendedAuthentication":false,)"
            R"("sharedSecretReference":"***"}}})")},
      {"an unknown protocol type",
       text(R"({"format":1,"tunnel":1,"configuration":{"enabled":true,"onDemandEnabled":false,"protocol":{"type":"L2TP"}}})")},
      {"IKEv2 without its security associations",
       text(R"({"format":1,"tunnel":1,"configuration":{"enabled":true,"onDemandEnabled":false,"protocol":)"
            R"({"type":"IKEv2","disconnectOnSleep":false,"authenticationMethod":2,"useExtendedAuthentication":false}}})")},
      {"a directory in the way",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       }},
      {"a FIFO in the way",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
      {"larger than any save writes", text(R"({"format":1,"tunnel":1)" + std::string(1 << 20, ' ') + "}")},
  };
  for (const auto& c : cases) {
    Sandbox s;
    install(s, workingIKEv2());
    startTunnel();
    s.loop().runFor(1.0);
    s.endProcess();
    const fs::path path = s.device().vpnPreferencesPath();
    c.damage(path);
    // The type and bytes are captured before the launch, so they can be compared with what ends up
    // at the aside path.
    const auto type = fs::symlink_status(path).type();
    const auto bytes = readFile(path);
    const fs::path aside = fs::path(path).concat(".damaged");

    s.launch();
    // Creating the manager is enough for the damaged file to be examined and moved; no load has
    // been issued yet.
    manager();
    auto lines = s.consoleLines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(path.string() + " is damaged"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("kept it as " + aside.string()), std::string::npos) << lines[0];
    EXPECT_EQ(fs::symlink_status(aside).type(), type) << c.name;
    EXPECT_EQ(readFile(aside), bytes) << c.name;
    EXPECT_EQ(loadAndWait(s), std::nullopt) << c.name;
    EXPECT_EQ(manager()->protocolConfiguration(), nullptr) << c.name;
    EXPECT_FALSE(manager()->enabled()) << c.name;
    EXPECT_EQ(status(), NEVPNStatus::invalid) << c.name;

    manager()->setLocalizedDescription("fresh");
    EXPECT_EQ(saveAndWait(s), std::nullopt) << c.name;
    s.relaunch();
    EXPECT_EQ(loadAndWait(s), std::nullopt) << c.name;
    EXPECT_EQ(manager()->localizedDescription(), "fresh") << c.name;
    EXPECT_TRUE(s.consoleLines().empty()) << c.name;
  }
}

// Reproduces the usual sequence: save, then load inside the save's completion, then start inside
// the load's completion. All of this runs off the main thread, and the status becomes connecting
// as soon as the start returns. Connected follows 0.3 seconds after the start, and disconnected
// 0.2 seconds after the stop.
TEST(VPNTunnel, StartGoesThroughConnectingToConnectedAndStopBackToDisconnected) {
  Sandbox s;
  StatusLog log;
  log.attach();
  manager()->setProtocolConfiguration(workingIKEv2());
  manager()->setEnabled(true);
  // save, then load, then start in the load's completion, as the tunnel manager does
  std::mutex m;
  std::optional<bool> started;
  Duration startedAt{};
  manager()->saveToPreferences([&](std::optional<Error> error) {
    EXPECT_EQ(error, std::nullopt);
    manager()->loadFromPreferences([&](std::optional<Error> error) {
      EXPECT_EQ(error, std::nullopt);
      Error startError;
      const bool ok = manager()->connection()->startVPNTunnelAndReturnError(&startError);
      const auto statusRightAfter = status();
      std::lock_guard lock(m);
      started = ok;
      startedAt = now();
      EXPECT_EQ(statusRightAfter, NEVPNStatus::connecting);
    });
  });
  ASSERT_TRUE(reach(s, NEVPNStatus::connected));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(started, true);
    EXPECT_EQ(now(), startedAt + seconds(0.3));
  }

  const Duration stoppedAt = now();
  manager()->connection()->stopVPNTunnel();
  EXPECT_EQ(status(), NEVPNStatus::disconnecting);
  ASSERT_TRUE(reach(s, NEVPNStatus::disconnected));
  EXPECT_EQ(now(), stoppedAt + seconds(0.2));
  s.loop().runFor(1.0);

  // the first save made the configuration known: invalid -> disconnected
  EXPECT_EQ(log.statuses(), (std::vector<NEVPNStatus>{NEVPNStatus::disconnected, NEVPNStatus::connecting,
                                                     NEVPNStatus::connected, NEVPNStatus::disconnecting,
                                                     NEVPNStatus::disconnected}));
  for (const auto& seen : log.seen()) {
    EXPECT_FALSE(seen.onMainThread);
    EXPECT_EQ(seen.object, manager()->connection().get());
  }
  for (const auto& l : s.consoleLines()) ADD_FAILURE() << l;
}

// The device keeps the tunnel connected across a relaunch. The new process reports invalid until
// its load, which then posts exactly one notification, for connected. A stop followed by another
// relaunch shows that the disconnected state was stored.
TEST(VPNTunnel, ConnectedTunnelOutlivesTheProcess) {
  Sandbox s;
  install(s, workingIKEv2());
  startTunnel();
  ASSERT_TRUE(reach(s, NEVPNStatus::connected));

  s.relaunch();
  StatusLog log;
  log.attach();
  EXPECT_EQ(status(), NEVPNStatus::invalid);  // until loaded
  EXPECT_EQ(loadAndWait(s), std::nullopt);
  EXPECT_EQ(status(), NEVPNStatus::connected);
  EXPECT_EQ(log.statuses(), std::vector<NEVPNStatus>{NEVPNStatus::connected});

  manager()->connection()->stopVPNTunnel();
  ASSERT_TRUE(reach(s, NEVPNStatus::disconnected));
  s.relaunch();
  EXPECT_EQ(loadAndWait(s), std::nullopt);
  EXPECT_EQ(status(), NEVPNStatus::disconnected);
}

// A write of the VPN preferences that fails as the disk or the process's descriptors give out:
// what the Parts see stays as it was (the save's completion carries the error, the tunnel moves
// on), and the process knows which state the device did not keep until a later write keeps it.
// Each case returns what went wrong, or nothing: the descriptors' case runs in a child.
std::string unkeptWrites(const std::function<std::function<void()>()>& fault, const std::string& reason) {
  std::string wrong;
  auto expect = [&](bool holds, const std::string& what) {
    if (!holds) wrong += what + "\n";
  };
  Sandbox s;
  install(s, workingIKEv2());
  startTunnel();
  expect(reach(s, NEVPNStatus::connected), "never connected");
  const auto path = s.device().vpnPreferencesPath();
  // The file's bytes are read while connected. A write that fails must leave them exactly as they
  // are.
  const auto kept = readFile(path);
  const std::string head = "VPN preferences: the tunnel's state (disconnected) could not be saved in " + path.string();
  std::optional<Error> saved;
  {
    // The fault is set up before the stop, so the write of the disconnected state and the
    // following save of "not kept" both meet it. end() lifts it before anything is checked.
    const auto end = fault();
    manager()->connection()->stopVPNTunnel();
    const bool down = reach(s, NEVPNStatus::disconnected);
    manager()->setLocalizedDescription("not kept");
    saved = saveAndWait(s);
    end();
    expect(down, "never disconnected");
  }
  // The process reports the last write it could not complete, the configuration save, with the
  // system's reason at the end. The earlier tunnel-state failure appears only as a console line
  // starting with head.
  const auto unsaved = s.process().unsavedDeviceFile();
  expect(unsaved && unsaved->starts_with("VPN preferences: the configuration could not be saved in " + path.string()) &&
             unsaved->ends_with(reason),
         "the process was told: " + unsaved.value_or("nothing"));
  expect(saved && saved->code == static_cast<std::int64_t>(NEVPNError::configurationReadWriteFailed) &&
             saved->localizedDescription.ends_with(reason),
         "the save completed with " + (saved ? saved->localizedDescription : "no error"));
  bool said = false;
  for (const auto& line : s.consoleLines()) said = said || (line.starts_with(head) && line.ends_with(reason));
  expect(said, "no line says the disconnect was not kept");
  expect(readFile(path) == kept, "the file changed");
  // the next write that goes through keeps the whole state
  manager()->setLocalizedDescription("kept");
  expect(saveAndWait(s) == std::nullopt, "the save after the fault failed");
  expect(!s.process().unsavedDeviceFile(), "still unsaved after a write went through");
  s.relaunch();
  expect(loadAndWait(s) == std::nullopt && status() == NEVPNStatus::disconnected, "the next launch is not disconnected");
  return wrong;
}

// Runs unkeptWrites with two faults. A FullDisk on the preferences path, filled at the "tunnel"
// key, gives "No space left on device". Exhausting the process's descriptors gives "Too many open
// files"; that case runs in a child, and is skipped when sanitizers need descriptors of their own.
TEST(VPNTunnel, AStateTheDeviceCouldNotKeepIsKnownUntilAWriteKeepsIt) {
  EXPECT_EQ(unkeptWrites(
                [] {
                  auto disk = std::make_shared<testing::FullDisk>(Process::current().device().vpnPreferencesPath());
                  disk->fillAt("\"tunnel\":");
                  // The returned closure is the end() step: dropping the last FullDisk reference
                  // lifts the fault.
                  return [disk]() mutable { disk.reset(); };
                },
                "No space left on device"),
            "");
  if (testing::kSanitizersNeedDescriptors) return;
  EXPECT_EQ(testing::runInChild([] {
              return unkeptWrites(
                  [] {
                    auto taken = std::make_shared<testing::NoFreeDescriptors>();
                    return [taken] { taken->release(); };
                  },
                  "Too many open files");
            }),
            "");
}

// A start while connecting succeeds without rescheduling the connect, so connected still arrives
// at t0 + 0.3, not 0.2 + 0.3. Starts while connected or reasserting also succeed and change
// nothing. Only the three listed notifications arrive, and reasserting comes from the scripted
// status. startCount counts all four calls, no-ops included.
TEST(VPNTunnel, StartWhileActiveIsASuccessfulNoOp) {
  Sandbox s;
  install(s, workingIKEv2());
  StatusLog log;
  log.attach();
  const Duration t0 = now();
  startTunnel();
  s.loop().runFor(0.2);
  EXPECT_TRUE(startTunnel());  // connecting: the pending step keeps its time
  ASSERT_TRUE(reach(s, NEVPNStatus::connected));
  EXPECT_EQ(now(), t0 + seconds(0.3));

  EXPECT_TRUE(startTunnel());
  vpnFacility().setTunnelStatus(NEVPNStatus::reasserting);
  EXPECT_TRUE(startTunnel());
  s.loop().runFor(1.0);
  EXPECT_EQ(status(), NEVPNStatus::reasserting);
  EXPECT_EQ(log.statuses(),
            (std::vector<NEVPNStatus>{NEVPNStatus::connecting, NEVPNStatus::connected, NEVPNStatus::reasserting}));
  EXPECT_EQ(vpnFacility().startCount(), 4);
}

// A configuration is only judged at the connect step. The start always succeeds and moves to
// connecting; after 0.3 seconds the tunnel is either connected or disconnected, with one console
// line giving the reason. A missing password reference is accepted, but one naming a deleted item
// is not.
TEST(VPNTunnel, ConfigurationThatCannotWorkFallsBackToDisconnectedWithOneLine) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<NEVPNProtocol>()> make;
    std::optional<std::string> reason;  // none: the tunnel comes up
  };
  const std::vector<Case> cases = {
      {"a working IKEv2 configuration", [] { return workingIKEv2(); }, std::nullopt},
      {"no password reference",
       [] {
         auto p = workingIKEv2();
         p->passwordReference.reset();
         return p;
       },
       std::nullopt},
      {"no protocol", [] { return nullptr; }, "no protocol configuration"},
      {"IPsec, not IKEv2",
       [] {
         auto p = std::make_shared<NEVPNProtocolIPSec>();
         p->serverAddress = "vpn.example.test";
         p->authenticationMethod = NEVPNIKEAuthenticationMethod::sharedSecret;
         p->sharedSecretReference = keychainReference("shared", "psk");
         return p;
       },
       "not IKEv2"},
      {"no server address",
       [] {
         auto p = workingIKEv2();
         p->serverAddress.reset();
         return p;
       },
       "no server address"},
      {"an empty server address",
       [] {
         auto p = workingIKEv2();
         p->serverAddress = "";
         return p;
       },
       "no server address"},
      {"an empty shared-secret reference",
       [] {
         auto p = workingIKEv2();
         p->sharedSecretReference = Bytes{};
         return p;
       },
       "shared-secret reference names no keychain item"},
      {"no shared-secret reference",
       [] {
         auto p = workingIKEv2();
         p->sharedSecretReference.reset();
         return p;
       },
       "shared-secret reference names no keychain item"},
      {"a shared-secret reference to a deleted item",
       [] {
         // The item is deleted after workingIKEv2 made the reference, so the saved reference now
         // names nothing.
         auto p = workingIKEv2();
         deleteKeychainItem("shared");
         return p;
       },
       "shared-secret reference names no keychain item"},
      {"a password reference to a deleted item",
       [] {
         auto p = workingIKEv2();
         deleteKeychainItem("password");
         return p;
       },
       "password reference names no keychain item"},
  };
  for (const auto& c : cases) {
    Sandbox s;
    install(s, c.make());
    StatusLog log;
    log.attach();
    EXPECT_TRUE(startTunnel()) << c.name;
    EXPECT_EQ(status(), NEVPNStatus::connecting) << c.name;
    // 0.3 is the connect step's delay from the start. The runUntilIdle that follows delivers the
    // notification for the final status.
    s.loop().runFor(0.3);
    s.loop().runUntilIdle();
    const auto end = c.reason ? NEVPNStatus::disconnected : NEVPNStatus::connected;
    EXPECT_EQ(status(), end) << c.name;
    EXPECT_EQ(log.statuses(), (std::vector<NEVPNStatus>{NEVPNStatus::connecting, end})) << c.name;
    const auto lines = s.consoleLines();
    if (!c.reason) {
      EXPECT_TRUE(lines.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(*c.reason), std::string::npos) << c.name << ": " << lines[0];
  }
}

// Each refusal happens synchronously. The start returns false, fills the error, and leaves the
// status unchanged with no notification or console line, even a second later. "Never loaded"
// relaunches after installing, so the configuration exists on the device but not in this process.
TEST(VPNTunnel, RefusedStartReportsWhyAndChangesNothing) {
  const Error scripted{"NEVPNErrorDomain", 3, "scripted refusal"};
  struct Case {
    const char* name;
    std::function<void(Sandbox&)> setUp;
    Error expected;
    NEVPNStatus status;
  };
  const std::vector<Case> cases = {
      {"never loaded in this process",
       [](Sandbox& s) {
         install(s, workingIKEv2());
         s.relaunch();
       },
       {NEVPNErrorDomain, 1, "the VPN configuration has not been loaded"},
       NEVPNStatus::invalid},
      {"nothing saved", [](Sandbox& s) { EXPECT_EQ(loadAndWait(s), std::nullopt); },
       {NEVPNErrorDomain, 1, "no VPN configuration is saved"}, NEVPNStatus::invalid},
      {"saved disabled", [](Sandbox& s) { install(s, workingIKEv2(), false); },
       {NEVPNErrorDomain, 2, "the VPN configuration is disabled"}, NEVPNStatus::disconnected},
      {"refused by the script",
       [&](Sandbox& s) {
         install(s, workingIKEv2());
         vpnFacility().refuseNextStarts(scripted);
       },
       scripted, NEVPNStatus::disconnected},
  };
  for (const auto& c : cases) {
    Sandbox s;
    c.setUp(s);
    StatusLog log;
    log.attach();
    Error error;
    EXPECT_FALSE(manager()->connection()->startVPNTunnelAndReturnError(&error)) << c.name;
    EXPECT_EQ(error, c.expected) << c.name;
    EXPECT_EQ(status(), c.status) << c.name;
    s.loop().runFor(1.0);
    EXPECT_EQ(status(), c.status) << c.name;
    EXPECT_TRUE(log.seen().empty()) << c.name;
    EXPECT_TRUE(s.consoleLines().empty()) << c.name;
  }
}

TEST(VPNTunnel, StopAndStartTakeOverFromAPendingStep) {
  Sandbox s;
  install(s, workingIKEv2());
  StatusLog log;
  log.attach();

  // nothing to stop
  manager()->connection()->stopVPNTunnel();
  EXPECT_EQ(status(), NEVPNStatus::disconnected);

  const Duration t0 = now();
  startTunnel();
  s.loop().runFor(0.1);
  manager()->connection()->stopVPNTunnel();
  EXPECT_EQ(status(), NEVPNStatus::disconnecting);
  ASSERT_TRUE(reach(s, NEVPNStatus::disconnected));
  EXPECT_EQ(now(), t0 + seconds(0.3));
  s.loop().runFor(1.0);  // the connect step that was due at t0 + 0.3 no longer applies
  EXPECT_EQ(status(), NEVPNStatus::disconnected);

  // a start while disconnecting connects, and the pending disconnect step is dropped
  startTunnel();
  ASSERT_TRUE(reach(s, NEVPNStatus::connected));
  const Duration t1 = now();
  manager()->connection()->stopVPNTunnel();
  s.loop().runFor(0.1);
  startTunnel();
  EXPECT_EQ(status(), NEVPNStatus::connecting);
  // After 0.1 plus 0.15, the time is past t1 + 0.2. The status must still be connecting, which
  // proves the old disconnect step did not run.
  s.loop().runFor(0.15);  // past t1 + 0.2, when the disconnect step was due
  EXPECT_EQ(status(), NEVPNStatus::connecting);
  ASSERT_TRUE(reach(s, NEVPNStatus::connected));
  EXPECT_EQ(now(), t1 + seconds(0.4));
  s.loop().runFor(1.0);

  using S = NEVPNStatus;
  EXPECT_EQ(log.statuses(), (std::vector<NEVPNStatus>{S::connecting, S::disconnecting, S::disconnected, S::connecting,
                                                     S::connected, S::disconnecting, S::connecting, S::connected}));
  EXPECT_EQ(vpnFacility().stopCount(), 3);
}

// A step still pending when the process ends has finished by the next launch, so the first load
// already reports its result. A secret deleted while connecting still gives disconnected, with one
// console line. The extra second shows that nothing further changes.
TEST(VPNTunnel, StepLeftPendingByAnEndedProcessHasFinishedAtTheNextLaunch) {
  struct Case {
    const char* name;
    std::function<void(Sandbox&)> leave;
    NEVPNStatus found;
    size_t lines;
  };
  const std::vector<Case> cases = {
      {"connecting with a working configuration",
       [](Sandbox& s) {
         install(s, workingIKEv2());
         startTunnel();
       },
       NEVPNStatus::connected, 0},
      {"connecting with a secret deleted meanwhile",
       [](Sandbox& s) {
         install(s, workingIKEv2());
         startTunnel();
         deleteKeychainItem("shared");
       },
       NEVPNStatus::disconnected, 1},
      {"disconnecting",
       [](Sandbox& s) {
         install(s, workingIKEv2());
         startTunnel();
         ASSERT_TRUE(reach(s, NEVPNStatus::connected));
         manager()->connection()->stopVPNTunnel();
       },
       NEVPNStatus::disconnected, 0},
  };
  for (const auto& c : cases) {
    Sandbox s;
    c.leave(s);
    s.relaunch();
    EXPECT_EQ(loadAndWait(s), std::nullopt) << c.name;
    EXPECT_EQ(status(), c.found) << c.name;
    EXPECT_EQ(s.consoleLines().size(), c.lines) << c.name;
    s.loop().runFor(1.0);
    EXPECT_EQ(status(), c.found) << c.name;
  }
}

// installConfiguration places a configuration on the device without going through a save, so
// saves() stays empty. Here it is disabled with on-demand on. The tunnel status is set before the
// log is attached, so the one connected notification comes from the load itself. Both survive a
// relaunch.
TEST(VPNFacilityControl, InstalledTunnelIsWhatTheNextLoadFinds) {
  Sandbox s;
  auto other = std::make_shared<NEVPNProtocolIKEv2>();
  other->serverAddress = "other.example.test";
  other->localIdentifier = "SomeoneElse";
  vpnFacility().installConfiguration(NEVPNSavedConfiguration{other, "SomeoneElse", false, true});
  vpnFacility().setTunnelStatus(NEVPNStatus::connected);
  StatusLog log;
  log.attach();
  EXPECT_EQ(status(), NEVPNStatus::invalid);

  EXPECT_EQ(loadAndWait(s), std::nullopt);
  EXPECT_EQ(status(), NEVPNStatus::connected);
  EXPECT_EQ(log.statuses(), std::vector<NEVPNStatus>{NEVPNStatus::connected});
  auto loaded = std::dynamic_pointer_cast<NEVPNProtocolIKEv2>(manager()->protocolConfiguration());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->localIdentifier, "SomeoneElse");
  EXPECT_FALSE(manager()->enabled());
  EXPECT_TRUE(manager()->onDemandEnabled());
  EXPECT_TRUE(vpnFacility().saves().empty());

  s.relaunch();
  EXPECT_EQ(loadAndWait(s), std::nullopt);
  EXPECT_EQ(status(), NEVPNStatus::connected);
  EXPECT_EQ(manager()->localizedDescription(), "SomeoneElse");
}

// Four threads each run 25 rounds, each round issuing one save and one load with completions, so
// exactly 200 completions must arrive. The extra second afterwards shows none come twice.
// startVPNTunnelAndReturnError is given a null error pointer here. The final stop must still end
// in disconnected.
TEST(VPNFacility, ManyThreadsAtOnceEachCompletionOnce) {
  Sandbox s;
  install(s, workingIKEv2());
  Completions completions;
  constexpr int kThreads = 4, kRounds = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread takes its own reference to the manager, so the threads never call manager()
    // themselves.
    threads.emplace_back([&, t, m = manager()] {
      for (int i = 0; i < kRounds; ++i) {
        m->setLocalizedDescription("thread " + std::to_string(t));
        m->setEnabled(true);
        (void)m->onDemandEnabled();
        (void)m->protocolConfiguration();
        m->saveToPreferences(completions.handler());
        m->loadFromPreferences(completions.handler());
        m->connection()->startVPNTunnelAndReturnError(nullptr);
        if (i % 3 == 0) m->connection()->stopVPNTunnel();
        (void)m->connection()->status();
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(s.loop().runUntil([&] { return completions.count() == 2u * kThreads * kRounds; }));
  s.loop().runFor(1.0);
  EXPECT_EQ(completions.count(), 2u * kThreads * kRounds);
  for (const auto& o : completions.all()) EXPECT_EQ(o.error, std::nullopt);
  manager()->connection()->stopVPNTunnel();
  s.loop().runFor(1.0);
  EXPECT_EQ(status(), NEVPNStatus::disconnected);
}

}  // namespace
}  // namespace platform
