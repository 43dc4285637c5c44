/*
 * Simulates the system's VPN facility for one process. One VPNFacility, shared by the manager and
 * its connection, holds the manager's editable properties and the device's saved configuration and
 * tunnel status, and writes the device's side to a preferences file. Load and save finish after a
 * delay taken from the timings: they are scheduled on the main run loop and then run one at a time
 * on a background lane, behind a gate that waits for the call to return. Start and stop set
 * connecting or disconnecting at once and finish later, and a generation counter drops any step
 * that has been overtaken. Status notifications are posted on the same lane.
 */
#include "platform/network_extension/vpn_manager.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/foundation/console.h"
#include "platform/foundation/files.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process.h"
#include "platform/foundation/weak_callback.h"
#include "platform/network_extension/vpn_facility.h"
#include "platform/network_extension/vpn_preferences.h"
#include "platform/security/keychain.h"

namespace platform {

// A value outside the listed enumerators falls through the switch to "unknown".
const char* statusName(NEVPNStatus status) {
  switch (status) {
    case NEVPNStatus::invalid: return "invalid";
    case NEVPNStatus::disconnected: return "disconnected";
    case NEVPNStatus::connecting: return "connecting";
    case NEVPNStatus::connected: return "connected";
    case NEVPNStatus::reasserting: return "reasserting";
    case NEVPNStatus::disconnecting: return "disconnecting";
  }
  return "unknown";
}

// The plain copy would share the application's protocol object, so that object is copied too;
// later edits by the application then do not reach the saved copy.
NEVPNSavedConfiguration NEVPNSavedConfiguration::copy() const {
  NEVPNSavedConfiguration c = *this;
  if (protocolConfiguration) c.protocolConfiguration = protocolConfiguration->copy();
  return c;
}

namespace detail {
namespace {

// Disconnecting, disconnected and invalid are not active: start acts only on these, and stop only
// on the three active states.
bool isActive(NEVPNStatus s) {
  return s == NEVPNStatus::connecting || s == NEVPNStatus::connected || s == NEVPNStatus::reasserting;
}

Error vpnError(NEVPNError code, std::string description) {
  return Error{NEVPNErrorDomain, static_cast<std::int64_t>(code), std::move(description)};
}

// An absent reference resolves to false.
bool resolves(const std::optional<Bytes>& reference) {
  return reference && SecItemResolvePersistentRef(*reference).has_value();
}

// Why the simulated tunnel cannot come up with this configuration, or none when it can.
std::optional<std::string> whyCannotWork(const NEVPNSavedConfiguration& c) {
  // The checks run in this order and return the first reason that applies. A shared-secret
  // reference is required only for shared-secret authentication, and a password reference is
  // checked only when one is present.
  if (!c.protocolConfiguration) return "there is no protocol configuration";
  auto* p = dynamic_cast<const NEVPNProtocolIKEv2*>(c.protocolConfiguration.get());
  if (!p) return "the protocol configuration is not IKEv2";
  if (!p->serverAddress || p->serverAddress->empty()) return "the configuration has no server address";
  if (p->authenticationMethod == NEVPNIKEAuthenticationMethod::sharedSecret && !resolves(p->sharedSecretReference))
    return "the shared-secret reference names no keychain item";
  if (p->passwordReference && !resolves(p->passwordReference)) return "the password reference names no keychain item";
  return std::nullopt;
}

void reportCannotWork(const std::string& why) { console("VPN tunnel could not connect: " + why + "; disconnected"); }

// Holds a completion back until the call that scheduled it has returned, whatever thread made
// the call.
class CallGate {
 public:
  // The flag is set under the mutex before notifying, and wait checks it as its predicate, so an
  // open that comes before the wait is not lost.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace

std::shared_ptr<VPNFacility> VPNFacility::current() {
  auto& process = Process::current();
  return process.shared<VPNFacility>([&] {
    // a launcher that watches the facility has put its observer in place by now
    auto observer = process.shared<VPNFacilityObserver>([] { return std::shared_ptr<VPNFacilityObserver>(); });
    return std::make_shared<VPNFacility>(process.device().vpnPreferencesFile(), std::move(observer));
  });
}

VPNFacility::VPNFacility(FileAt file, std::shared_ptr<VPNFacilityObserver> observer)
    : file_(std::move(file)), observer_(std::move(observer)) {
  {
    std::string why;
    std::optional<VPNPreferences> read;
    // far above what a save writes; a larger file is damage, not something to parse for minutes
    constexpr std::uintmax_t kMaximumFileBytes = 1 << 20;
    // The fault starts as damaged, so a file that reads fine but fails to decode goes to the
    // keep-aside branch.
    ReadFault fault = ReadFault::damaged;
    if (auto bytes = readFile(file_, kMaximumFileBytes, &why, &fault))
      read = decodeVPNPreferences(*bytes, &why);
    if (read) {
      device_ = std::move(*read);
    } else if (fault == ReadFault::unreadable) {
      // the user's to mend: left as it is, and the process does not go on without it
      unreadable_ = true;
      Process::current().reportUnusableDeviceFile(unreadableLine(file_.path(), why));
    } else if (fault == ReadFault::missing) {
      // nothing saved yet
    } else {
      // kept, not left for the next save to overwrite or (a directory) to fail on for good
      keepAside(file_, "VPN preferences", why, "started with nothing saved");
    }
  }
  // The tunnel went on while no process ran: a step the last process left pending has finished.
  NEVPNStatus settled = device_.tunnelStatus;
  // Settling rules: no configuration gives disconnected; connecting or reasserting gives
  // connected, or disconnected if whyCannotWork finds a reason; disconnecting gives disconnected;
  // connected and disconnected stay as they are. The file is written only when something changed,
  // without the mutex, before the facility is handed out.
  if (!device_.configuration) {
    settled = NEVPNStatus::disconnected;
  } else if (device_.tunnelStatus == NEVPNStatus::connecting || device_.tunnelStatus == NEVPNStatus::reasserting) {
    auto why = whyCannotWork(*device_.configuration);
    if (why) reportCannotWork(*why);
    settled = why ? NEVPNStatus::disconnected : NEVPNStatus::connected;
  } else if (device_.tunnelStatus == NEVPNStatus::disconnecting) {
    settled = NEVPNStatus::disconnected;
  }
  if (settled != device_.tunnelStatus) {
    device_.tunnelStatus = settled;
    persistLocked();
  }
}

// This returns invalid until this process has loaded or saved, and whenever no configuration is
// saved.
NEVPNStatus VPNFacility::observedStatus() const {
  std::lock_guard lock(mutex_);
  return observedLocked();
}

void VPNFacility::setTunnelLocked(NEVPNStatus status) {
  device_.tunnelStatus = status;
  // Raising the generation makes any finishConnecting or finishDisconnecting already scheduled
  // return without effect.
  ++stepGeneration_;
  persistLocked();
}

void VPNFacility::persistLocked() {
  // An unreadable file is never written over, and nothing is reported to the process for it.
  if (unreadable_) return;
  std::string why;
  auto text = encodeVPNPreferences(device_, &why);
  std::optional<std::string> failure;
  // A failure to encode or to write is logged, and the same line goes to the process through
  // written.
  if (!text || !writeFileAtomically(file_, *text, &why)) {
    failure = "VPN preferences: the tunnel's state (" + std::string(statusName(device_.tunnelStatus)) +
              ") could not be saved in " + file_.path().string() + ": " + why;
    console(*failure);
  }
  written(std::move(failure));
}

void VPNFacility::written(std::optional<std::string> failure) const {
  // the next launch believes the file: a state it does not hold must not pass unnoticed
  if (auto* process = Process::currentOrNull()) process->deviceFileWritten(file_.path(), std::move(failure));
}

void VPNFacility::enqueue(Task task) {
  bool startDrain = false;
  {
    std::lock_guard lock(laneMutex_);
    lane_.push_back(std::move(task));
    // Only an enqueue that finds the lane idle starts a drain, so one worker drains at a time and
    // tasks run in push order.
    if (!laneRunning_) laneRunning_ = startDrain = true;
  }
  if (startDrain) Process::current().background().async([self = shared_from_this()] { self->drainLane(); });
}

void VPNFacility::drainLane() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(laneMutex_);
      if (lane_.empty()) {
        // The flag is cleared under the same mutex as the empty check, so a concurrent enqueue
        // either sees the lane running and is drained, or starts a new drain.
        laneRunning_ = false;
        return;
      }
      task = std::move(lane_.front());
      lane_.pop_front();
    }
    // an escaping exception must not leave the lane marked as running
    runReportingEscapes(task, "in a VPN completion");
  }
}

void VPNFacility::after(double delay, Task laneTask) {
  Process::current().mainLoop().asyncAfter(
      delay, whileAlive(weak_from_this(), [laneTask = std::move(laneTask)](VPNFacility& self) mutable {
        self.enqueue(std::move(laneTask));
      }));
}

void VPNFacility::postStatusChange() {
  enqueue([self = shared_from_this()] {
    // The connection pointer set by the manager is the notification's object.
    NotificationCenter::defaultCenter().post(NEVPNStatusDidChangeNotification, self->connection_);
  });
}

void VPNFacility::load(Completion completion) {
  auto gate = std::make_shared<CallGate>();
  std::optional<Error> failure;
  double delay;
  {
    std::lock_guard lock(mutex_);
    // The observer's answer is taken at call time, under the mutex; the delay comes from the
    // timings.
    if (observer_) failure = observer_->loadAsked();
    delay = timings().load;
  }
  after(delay, [self = shared_from_this(), gate, failure, completion = std::move(completion)] {
    // Even with a delay of 0, the completion cannot run before load has returned and opened the
    // gate.
    gate->wait();
    if (!failure) {
      bool changed;
      {
        std::lock_guard lock(self->mutex_);
        const auto before = self->observedLocked();
        // This replaces the application's unsaved edits with a copy of the device's configuration,
        // or with defaults when none is saved.
        self->properties_ = self->device_.configuration ? self->device_.configuration->copy() : NEVPNSavedConfiguration{};
        self->synced_ = true;
        // A notification is posted only when the observed status changes, for example from invalid
        // to connected on the first load of a connected tunnel.
        changed = self->observedLocked() != before;
      }
      if (changed) self->postStatusChange();
    }
    // After a refused load the properties stay untouched, and the completion receives the
    // observer's error.
    if (completion) completion(failure);
  });
  gate->open();
}

void VPNFacility::save(Completion completion) {
  auto gate = std::make_shared<CallGate>();
  NEVPNSavedConfiguration snapshot;
  std::optional<Error> refusal;
  std::uint64_t record;
  double delay;
  {
    std::lock_guard lock(mutex_);
    // The snapshot is a deep copy taken at call time, so edits made after save returns are not
    // part of this save.
    snapshot = properties_.copy();
    // Every save takes the next number (0, 1, 2…), refused ones included.
    record = nextSave_++;
    if (observer_) refusal = observer_->saveAsked(record, snapshot, completion != nullptr);
    delay = timings().save;
  }
  after(delay, [self = shared_from_this(), gate, snapshot = std::move(snapshot), refusal, record,
                completion = std::move(completion)] {
    gate->wait();
    std::optional<Error> error = refusal;
    bool changed = false;
    {
      std::lock_guard lock(self->mutex_);
      if (!error) {
        // The new device state starts from the current one, so the tunnel status stays and only
        // the configuration changes.
        VPNPreferences next = self->device_;
        next.configuration = snapshot;
        std::string why;
        auto text = encodeVPNPreferences(next, &why);
        // The order of outcomes: an encoding failure gives configurationInvalid; an unreadable
        // file gives configurationReadWriteFailed and is left alone; a failed write gives the same
        // code and is reported; only a successful write updates the device and marks the facility
        // synced.
        if (!text) {
          error = vpnError(NEVPNError::configurationInvalid, "the VPN configuration cannot be saved: " + why);
        } else if (self->unreadable_) {
          error =
              vpnError(NEVPNError::configurationReadWriteFailed,
                       "the VPN preferences cannot be written: " + unreadableLine(self->file_.path(), "it cannot be read"));
        } else if (!writeFileAtomically(self->file_, *text, &why)) {
          error = vpnError(NEVPNError::configurationReadWriteFailed, "the VPN preferences cannot be written: " + why);
          self->written("VPN preferences: the configuration could not be saved in " + self->file_.path().string() +
                        ": " + why);
        } else {
          self->written(std::nullopt);
          const auto before = self->observedLocked();
          self->device_ = std::move(next);
          self->synced_ = true;
          changed = self->observedLocked() != before;
        }
      }
    }
    // saveFailed is told of refusals as well as write failures, outside the mutex and before the
    // completion runs.
    if (error && self->observer_) self->observer_->saveFailed(record, *error);
    if (changed) self->postStatusChange();
    if (completion) completion(error);
  });
  gate->open();
}

bool VPNFacility::start(Error* error) {
  std::optional<Error> refusal;
  NEVPNSavedConfiguration configuration;
  std::uint64_t generation = 0;
  double delay = 0;
  {
    std::lock_guard lock(mutex_);
    if (observer_) refusal = observer_->startAsked();
    if (!refusal) {
      // Checks in order: not yet loaded or saved, already active (success, with no change and no
      // notification), no saved configuration, configuration disabled.
      if (!synced_) {
        refusal = vpnError(NEVPNError::configurationInvalid, "the VPN configuration has not been loaded");
      } else if (isActive(device_.tunnelStatus)) {
        return true;
      } else if (!device_.configuration) {
        refusal = vpnError(NEVPNError::configurationInvalid, "no VPN configuration is saved");
      } else if (!device_.configuration->enabled) {
        refusal = vpnError(NEVPNError::configurationDisabled, "the VPN configuration is disabled");
      }
    }
    if (!refusal) {
      configuration = device_.configuration->copy();
      // Connecting is written to the file now; the generation captured after it identifies this
      // step.
      setTunnelLocked(NEVPNStatus::connecting);
      generation = stepGeneration_;
      delay = timings().connect;
    }
  }
  if (refusal) {
    if (error) *error = *refusal;
    return false;
  }
  postStatusChange();
  // The step finishes on the main run loop after the connect delay, unless the facility is gone by
  // then.
  Process::current().mainLoop().asyncAfter(
      delay, whileAlive(weak_from_this(), [generation, configuration = std::move(configuration)](VPNFacility& self) {
        self.finishConnecting(generation, configuration);
      }));
  return true;
}

void VPNFacility::finishConnecting(std::uint64_t generation, const NEVPNSavedConfiguration& configuration) {
  // The configuration judged is the copy taken when start was called, not whatever is saved now.
  const auto why = whyCannotWork(configuration);  // outside the lock: it reads the keychain
  {
    std::lock_guard lock(mutex_);
    // A stop, a status set from outside or another start has moved the generation on, so this step
    // is dropped.
    if (generation != stepGeneration_) return;  // stopped or moved on meanwhile
    setTunnelLocked(why ? NEVPNStatus::disconnected : NEVPNStatus::connected);
  }
  if (why) reportCannotWork(*why);
  postStatusChange();
}

void VPNFacility::stop() {
  std::uint64_t generation;
  double delay;
  {
    std::lock_guard lock(mutex_);
    // The observer hears every stop call, including one that has nothing to stop.
    if (observer_) observer_->stopAsked();
    // Disconnected, disconnecting or invalid: nothing changes and nothing is posted.
    if (!isActive(device_.tunnelStatus)) return;
    setTunnelLocked(NEVPNStatus::disconnecting);
    generation = stepGeneration_;
    delay = timings().disconnect;
  }
  postStatusChange();
  Process::current().mainLoop().asyncAfter(
      delay, whileAlive(weak_from_this(), [generation](VPNFacility& self) { self.finishDisconnecting(generation); }));
}

void VPNFacility::finishDisconnecting(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (generation != stepGeneration_) return;
    setTunnelLocked(NEVPNStatus::disconnected);
  }
  postStatusChange();
}

}  // namespace detail

// The connection forwards status, start and stop to the facility it shares with its manager.
NEVPNStatus NEVPNConnection::status() const { return facility_->observedStatus(); }

bool NEVPNConnection::startVPNTunnelAndReturnError(Error* error) { return facility_->start(error); }

void NEVPNConnection::stopVPNTunnel() { facility_->stop(); }

NEVPNManager::NEVPNManager()
    : facility_(detail::VPNFacility::current()), connection_(std::make_shared<NEVPNConnection>(facility_)) {
  // The facility keeps a raw pointer to this connection for use as the notifications' object.
  facility_->setConnection(connection_.get());
}

std::shared_ptr<NEVPNManager> NEVPNManager::sharedManager() {
  return Process::current().shared<NEVPNManager>([] { return std::make_shared<NEVPNManager>(); });
}

void NEVPNManager::loadFromPreferences(Completion completion) { facility_->load(std::move(completion)); }

void NEVPNManager::saveToPreferences(Completion completion) { facility_->save(std::move(completion)); }

std::shared_ptr<NEVPNProtocol> NEVPNManager::protocolConfiguration() const {
  std::lock_guard lock(facility_->mutex_);
  return facility_->properties_.protocolConfiguration;
}

void NEVPNManager::setProtocolConfiguration(std::shared_ptr<NEVPNProtocol> configuration) {
  // Declared before the lock guard, so the old protocol object is destroyed after the mutex is
  // released.
  std::shared_ptr<NEVPNProtocol> old;  // released outside the lock
  std::lock_guard lock(facility_->mutex_);
  old = std::exchange(facility_->properties_.protocolConfiguration, std::move(configuration));
}

std::optional<std::string> NEVPNManager::localizedDescription() const {
  std::lock_guard lock(facility_->mutex_);
  return facility_->properties_.localizedDescription;
}

void NEVPNManager::setLocalizedDescription(std::optional<std::string> description) {
  std::lock_guard lock(facility_->mutex_);
  facility_->properties_.localizedDescription = std::move(description);
}

bool NEVPNManager::enabled() const {
  std::lock_guard lock(facility_->mutex_);
  return facility_->properties_.enabled;
}

void NEVPNManager::setEnabled(bool enabled) {
  std::lock_guard lock(facility_->mutex_);
  facility_->properties_.enabled = enabled;
}

bool NEVPNManager::onDemandEnabled() const {
  std::lock_guard lock(facility_->mutex_);
  return facility_->properties_.onDemandEnabled;
}

void NEVPNManager::setOnDemandEnabled(bool enabled) {
  std::lock_guard lock(facility_->mutex_);
  facility_->properties_.onDemandEnabled = enabled;
}

namespace detail {

std::optional<NEVPNSavedConfiguration> VPNFacility::savedConfiguration() const {
  std::lock_guard lock(mutex_);
  if (!device_.configuration) return std::nullopt;
  return device_.configuration->copy();
}

NEVPNStatus VPNFacility::tunnelStatus() const {
  std::lock_guard lock(mutex_);
  return device_.tunnelStatus;
}

void VPNFacility::installConfiguration(std::optional<NEVPNSavedConfiguration> configuration) {
  bool changed;
  {
    std::lock_guard lock(mutex_);
    const auto before = observedLocked();
    // A deep copy is stored, so the caller's protocol object is not shared.
    device_.configuration = configuration ? std::optional(configuration->copy()) : std::nullopt;
    // Removing the configuration forces the tunnel to disconnected through setTunnelLocked, which
    // also drops any pending step; otherwise the file is only rewritten.
    if (!configuration && device_.tunnelStatus != NEVPNStatus::disconnected)
      setTunnelLocked(NEVPNStatus::disconnected);
    else
      persistLocked();
    changed = observedLocked() != before;
  }
  if (changed) postStatusChange();
}

void VPNFacility::setTunnelStatus(NEVPNStatus status) {
  // This compares enumerator values, so it accepts only those declared from disconnected to
  // disconnecting.
  if (status < NEVPNStatus::disconnected || status > NEVPNStatus::disconnecting)
    fatalError("setTunnelStatus takes a status of a tunnel, disconnected to disconnecting");
  bool changed;
  {
    std::lock_guard lock(mutex_);
    if (status != NEVPNStatus::disconnected && !device_.configuration)
      fatalError("setTunnelStatus: a tunnel runs only with a saved configuration");
    const auto before = observedLocked();
    // setTunnelLocked raises the generation, so any pending connect or disconnect step is dropped.
    setTunnelLocked(status);
    changed = observedLocked() != before;
  }
  if (changed) postStatusChange();
}

}  // namespace detail
}  // namespace platform
