/*
 * Keeps the app's one VPN configuration in step with the chosen server and passes tunnel status
 * changes to a weakly held delegate. connectToServer numbers each connect, builds an IKEv2
 * configuration for the current server, and runs saveLoadAndStart. A second run of that chain
 * follows on the main queue after kSecondAttemptDelay. Each attempt ends in attemptEnded, which
 * records a failure reason only for the latest connect and lowers attemptsPending_. Server-list
 * notifications restore the remembered server, or pick a random connectable one, on the main
 * thread; mutex_ guards the server, the delegate and the failure fields.
 */
#include "vpn_core/tunnel_manager.h"

#include "platform/foundation/console.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process.h"
#include "platform/foundation/queues.h"
#include "platform/foundation/random.h"
#include "platform/foundation/weak_callback.h"
#include "service_client/service_exchange.h"
#include "vpn_core/vpn_keychain_service.h"

using platform::NEVPNStatus;
using platform::PlistValue;

namespace {

// The one save refusal after which the second attempt is not made.
constexpr const char* kPermissionDenied = "permission denied";

}  // namespace

std::shared_ptr<VPNConnectionManager> VPNConnectionManager::shared() {
  return platform::Process::current().shared<VPNConnectionManager>([] {
    auto manager = std::make_shared<VPNConnectionManager>();
    // start() runs after make_shared because weak_from_this() is empty inside the constructor, so
    // observers registered there would never reach the manager.
    manager->start();
    return manager;
  });
}

VPNConnectionManager::VPNConnectionManager()
    : vpnManager_(platform::NEVPNManager::sharedManager()),
      vpnConnectionState_(vpnManager_->connection()->status()),
      userDefaults_(platform::UserDefaults::standard()) {}

void VPNConnectionManager::start() {
  auto& center = platform::NotificationCenter::defaultCenter();
  using platform::whileAlive;
  // The closures capture only this weak pointer, so the notification center and the VPN manager
  // hold no strong reference to the manager.
  const std::weak_ptr<VPNConnectionManager> weak = weak_from_this();
  center.addObserver(weak, platform::NEVPNStatusDidChangeNotification,
                     whileAlive(weak, [](VPNConnectionManager& self, const auto&) { self.checkVPNConnectionState(); }));
  // the list arrives on the exchange's queue; the current server and its entry change on the
  // main thread only, where the screens read them
  center.addObserver(weak, VPNServerManager::kServersLoaded, [weak](const auto&) {
    platform::DispatchQueue::main().async(whileAlive(weak, [](VPNConnectionManager& self) { self.serversLoaded(); }));
  });
  vpnManager_->loadFromPreferences(whileAlive(weak, [](VPNConnectionManager& self, std::optional<platform::Error> error) {
    if (error) {
      platform::console("Load config failed " + error->localizedDescription);
      return;
    }
    const auto& manager = self.vpnManager_;
    // Only a tunnel that is already connected is looked at. A configuration carrying
    // kLocalIdentifier is taken as this manager's own and only has its status refreshed; any other
    // is enabled with on-demand off and saved back.
    if (manager->connection()->status() != NEVPNStatus::connected) return;
    const auto ikev2 = std::dynamic_pointer_cast<platform::NEVPNProtocolIKEv2>(manager->protocolConfiguration());
    if (ikev2 && ikev2->localIdentifier == kLocalIdentifier) {
      self.checkVPNConnectionState();
    } else {
      manager->setEnabled(true);
      manager->setOnDemandEnabled(false);
      manager->saveToPreferences();
    }
  }));
}

void VPNConnectionManager::connectToServer(std::shared_ptr<VPNServer> server) {
  // Numbers this connect so that later results can tell whether they still belong to the latest
  // one; the failure slots are reset under the lock before any attempt can write to them.
  const std::uint64_t connect = ++connects_;
  {
    std::lock_guard lock(mutex_);
    failureConnect_ = connect;
    buildFailure_.reset();
    attemptFailure_.reset();
  }
  setCurrentServer(std::move(server));
  saveCurrentServer();
  std::optional<std::string> buildFailure;
  const auto configuration = makeIKEv2Protocol(&buildFailure);
  if (buildFailure) {
    std::lock_guard lock(mutex_);
    if (failureConnect_ == connect) buildFailure_ = buildFailure;
  }
  // When no configuration is built, no attempt is counted or scheduled; only the build failure is
  // left to report.
  if (!configuration) return;
  vpnManager_->setProtocolConfiguration(configuration);
  vpnManager_->setLocalizedDescription(configuration->localIdentifier);
  vpnManager_->setEnabled(true);

  // Shared with the delayed attempt, so a "permission denied" on the first save can cancel the
  // second before it runs.
  auto retryPermission = std::make_shared<std::atomic<bool>>(true);
  // Both attempts are counted up front, so attemptsPending() stays true through the gap before the
  // delayed one; every exit of the delayed lambda calls attemptEnded to balance it.
  attemptsPending_ += 2;  // this one and the delayed one
  saveLoadAndStart(connect, retryPermission, "Load config failed ");

  platform::DispatchQueue::main().asyncAfter(
      platform::seconds(kSecondAttemptDelay),
      platform::whileAlive(weak_from_this(), [retryPermission, connect](VPNConnectionManager& self) {
        // A skipped attempt still ends. For example, with connect 3 and withdrawnUpTo_ at 2 it
        // goes ahead; once withdrawPendingAttempts stores 3, then 3 <= 3 and it only reports an
        // end with no reason.
        if (!retryPermission->load() || connect <= self.withdrawnUpTo_.load()) return self.attemptEnded(connect, {});
        const auto status = self.vpnManager_->connection()->status();
        // A tunnel that is connecting, connected or in any state other than invalid or
        // disconnected is left alone rather than restarted.
        if (status != NEVPNStatus::invalid && status != NEVPNStatus::disconnected) return self.attemptEnded(connect, {});
        self.saveLoadAndStart(connect, nullptr, "Configuration loading Error: ");
      }));
}

// Records the highest connect number issued so far; every delayed attempt numbered at or below it
// skips, and connectAsked() turns false until the next connect.
void VPNConnectionManager::withdrawPendingAttempts() { withdrawnUpTo_.store(connects_.load()); }

// The first attempt passes its retry permission, which a "permission denied" withdraws; the
// second passes none.
void VPNConnectionManager::saveLoadAndStart(std::uint64_t connect,
                                            const std::shared_ptr<std::atomic<bool>>& retryPermission,
                                            const char* loadFailurePrefix) {
  using platform::whileAlive;
  const std::weak_ptr<VPNConnectionManager> weak = weak_from_this();
  vpnManager_->saveToPreferences(whileAlive(weak, [weak, connect, retryPermission, loadFailurePrefix](
                                                      VPNConnectionManager& self, std::optional<platform::Error> error) {
    if (error) {
      // Only the first attempt carries a permission flag, so only its refusal can cancel the
      // second attempt; the second's refusal is just recorded.
      if (retryPermission && error->localizedDescription == kPermissionDenied) retryPermission->store(false);
      platform::console("configuration Save Error: " + error->localizedDescription);
      self.attemptEnded(connect, "the VPN configuration could not be saved: " + error->localizedDescription);
      return;
    }
    // The configuration is loaded again after the save before the tunnel is started.
    self.vpnManager_->loadFromPreferences(whileAlive(
        weak, [connect, loadFailurePrefix](VPNConnectionManager& again, std::optional<platform::Error> loadError) {
          again.startTunnel(connect, loadError, loadFailurePrefix);
        }));
  }));
}

void VPNConnectionManager::startTunnel(std::uint64_t connect, const std::optional<platform::Error>& loadError,
                                       const char* loadFailurePrefix) {
  if (loadError) {
    platform::console(loadFailurePrefix + loadError->localizedDescription);
    attemptEnded(connect, "the VPN configuration could not be loaded: " + loadError->localizedDescription);
    return;
  }
  const auto& connection = vpnManager_->connection();
  platform::Error error;
  if (!connection->startVPNTunnelAndReturnError(&error)) {
    platform::console("Start VPN failed " + error.localizedDescription);
    // After a failed start the tunnel is stopped before the failure is recorded.
    connection->stopVPNTunnel();
    attemptEnded(connect, "the tunnel could not be started: " + error.localizedDescription);
    return;
  }
  // A successful start clears an earlier attempt's reason for this connect, so a failed first
  // attempt followed by a working second reports none.
  attemptEnded(connect, {}, true);
}

void VPNConnectionManager::attemptEnded(std::uint64_t connect, std::optional<std::string> failure, bool started) {
  {
    std::lock_guard lock(mutex_);
    // Results of an older connect leave the reasons untouched but still count down
    // attemptsPending_ below.
    if (connect == failureConnect_) {
      if (started) attemptFailure_.reset();
      if (failure) attemptFailure_ = std::move(failure);
    }
  }
  // after the reason: whoever sees no attempt pending finds it in place
  --attemptsPending_;
}

std::optional<std::string> VPNConnectionManager::lastConnectFailure() const {
  std::lock_guard lock(mutex_);
  // A build failure takes precedence, since it explains why every attempt of that connect lacked a
  // usable key or configuration.
  return buildFailure_ ? buildFailure_ : attemptFailure_;
}

void VPNConnectionManager::checkVPNConnectionState() {
  const NEVPNStatus status = vpnManager_->connection()->status();
  // compare and store in one step, so that two notifications cannot both report one change
  if (vpnConnectionState_.exchange(status) == status) return;
  // The delegate is fetched under the lock but called outside it, so the callback can call back
  // into the manager without deadlocking on mutex_.
  if (auto delegate = this->delegate()) delegate->vpnConnectionStateChanged();
}

void VPNConnectionManager::serversLoaded() {
  const auto servers = VPNServerManager::shared()->premiumVPNServersArray();
  if (servers.empty()) {
    // an empty or broken list must not erase the user's remembered server
    setCurrentServer(nullptr);
    return;
  }
  // Saving right away removes the stored entry when the remembered server is no longer in the
  // list; the random pick that follows then replaces it.
  setCurrentServer(loadSavedServer());
  saveCurrentServer();
  if (currentServer()) return;
  setCurrentServer(randomConnectableServer(servers, platform::Process::current().random()));
  saveCurrentServer();
}

std::shared_ptr<VPNServer> VPNConnectionManager::loadSavedServer() {
  const auto entry = userDefaults_->objectForKey(kSavedServerKey);
  const auto* saved = entry ? entry->asDictionary() : nullptr;
  if (!saved) return nullptr;
  const auto address = saved->find("vpnAddress");
  const auto autoSelect = saved->find("isAutoSelect");
  if (address == saved->end() || !address->second.asString()) return nullptr;
  // An entry whose isAutoSelect is missing or not a boolean is treated as if no server were
  // remembered.
  if (autoSelect == saved->end() || !autoSelect->second.asBoolean()) return nullptr;
  for (const auto& server : VPNServerManager::shared()->premiumVPNServersArray()) {
    if (server->address() == *address->second.asString()) {
      // The matching server object from the list is returned with the stored flag applied, not a
      // new object.
      server->setIsAutoSelect(*autoSelect->second.asBoolean());
      return server;
    }
  }
  return nullptr;
}

void VPNConnectionManager::saveCurrentServer() {
  const auto server = currentServer();
  if (!server) {
    userDefaults_->removeObject(kSavedServerKey);
    return;
  }
  PlistValue::Dictionary entry{{"isAutoSelect", PlistValue(server->isAutoSelect())}};
  // without an address the entry names no server, and a later launch finds none for it
  if (server->address()) entry.emplace("vpnAddress", PlistValue(*server->address()));
  userDefaults_->setObject(PlistValue(std::move(entry)), kSavedServerKey);
}

std::shared_ptr<platform::NEVPNProtocolIKEv2> VPNConnectionManager::makeIKEv2Protocol() {
  return makeIKEv2Protocol(nullptr);
}

// Only the first reason is kept: "no server is chosen" or a missing key stops the build early,
// while a key-storage failure still lets the configuration be built.
std::shared_ptr<platform::NEVPNProtocolIKEv2> VPNConnectionManager::makeIKEv2Protocol(std::optional<std::string>* why) {
  const auto server = currentServer();
  if (!server || !server->psk()) {
    if (why) *why = server ? "the server has no pre-shared key" : "no server is chosen";
    return nullptr;
  }
  VPNKeychainService keychain;
  // A key that could not be stored gets no reference, as when no item exists: an item found under
  // its name is an older server's. The configuration is still built and the tunnel says so.
  bool stored[] = {false, false};
  for (int i = 0; const char* keyName : {kSharedSecretKeyName, kPasswordKeyName}) {
    // The same pre-shared key is saved under both names; stored[0] tracks the shared-secret item
    // and stored[1] the password item.
    auto failure = keychain.save(keyName, *server->psk());
    stored[i++] = !failure;
    // The `!*why` check keeps the first storage failure when both saves fail.
    if (failure && why && !*why) *why = "the pre-shared key could not be stored (" + *failure + ")";
  }

  // a copy of the one in use: a save on another thread may be reading that one right now
  std::shared_ptr<platform::NEVPNProtocolIKEv2> configuration;
  if (const auto current = vpnManager_->protocolConfiguration())
    configuration = std::dynamic_pointer_cast<platform::NEVPNProtocolIKEv2>(current->copy());
  if (!configuration) configuration = std::make_shared<platform::NEVPNProtocolIKEv2>();
  configuration->serverAddress = server->address();
  configuration->remoteIdentifier = QVServerConnect::neExtKey();
  // start() recognizes the app's own configuration on a later launch by this identifier, and
  // connectToServer also uses it as the localized description.
  configuration->localIdentifier = kLocalIdentifier;
  // The IKE and child security associations receive the same group, cipher and integrity settings.
  for (auto* sa : {&configuration->ikeSecurityAssociationParameters, &configuration->childSecurityAssociationParameters}) {
    sa->diffieHellmanGroup = platform::NEVPNIKEv2DiffieHellmanGroup::group14;
    sa->encryptionAlgorithm = platform::NEVPNIKEv2EncryptionAlgorithm::algorithmAES128;
    sa->integrityAlgorithm = platform::NEVPNIKEv2IntegrityAlgorithm::SHA96;
  }
  configuration->authenticationMethod = platform::NEVPNIKEAuthenticationMethod::sharedSecret;
  // A failed save leaves an empty reference instead of loading whatever item already exists under
  // that name.
  configuration->sharedSecretReference = stored[0] ? keychain.load(kSharedSecretKeyName) : platform::Bytes{};
  configuration->passwordReference = stored[1] ? keychain.load(kPasswordKeyName) : platform::Bytes{};
  configuration->useExtendedAuthentication = false;
  configuration->disconnectOnSleep = false;
  return configuration;
}

std::shared_ptr<VPNConnectionManagerDelegate> VPNConnectionManager::delegate() const {
  std::lock_guard lock(mutex_);
  // Returns null once the delegate is gone, because only a weak pointer is kept.
  return delegate_.lock();
}

void VPNConnectionManager::setDelegate(const std::shared_ptr<VPNConnectionManagerDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = delegate;
}

std::shared_ptr<VPNServer> VPNConnectionManager::currentServer() const {
  std::lock_guard lock(mutex_);
  return currentServer_;
}

void VPNConnectionManager::setCurrentServer(std::shared_ptr<VPNServer> server) {
  std::lock_guard lock(mutex_);
  currentServer_ = std::move(server);
}
