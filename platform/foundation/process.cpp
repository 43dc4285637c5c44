/*
 * Keeps at most one running process, reached through an atomic pointer: launch installs it by
 * compare-exchange, current() reads it, and the destructor clears it last. Shared instances are
 * made once per type in slots found under sharedMutex_, and their creation order is recorded so
 * the end can release them newest first once background work has stopped. Device-file reports
 * share one mutex: the first unusable-file line is kept and handed to the handler or the console,
 * and unsaved_ holds the files whose latest write failed, in order of first failure.
 */
#include "platform/foundation/process.h"

#include <algorithm>
#include <atomic>

#include "platform/foundation/console.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace platform {

namespace {
// Null while no process runs; atomic so current() on any thread sees the launch and the end.
std::atomic<Process*> gCurrent{nullptr};
}

Process::Process(std::shared_ptr<Device> device, Options options)
    : device_(std::move(device)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<RealClock>()),
      random_(options.random ? std::move(options.random) : std::make_shared<SystemRandom>()),
      mainBundle_(options.mainBundle ? std::move(options.mainBundle) : std::make_shared<Bundle>(Bundle::Config{})),
      echoConsole_(options.echoConsole),
      observer_(std::move(options.observer)),
      mainThread_(std::this_thread::get_id()),
      background_(std::make_unique<BackgroundQueue>()),
      mainLoop_(std::make_unique<RunLoop>(clock_, *background_)),
      notificationCenter_(std::make_unique<NotificationCenter>()) {
  // A waiting driver wakes as soon as a task ends instead of at its next poll. The raw loop
  // pointer is used only by workers, and the destructor joins them before mainLoop_ is destroyed.
  background_->setOnTaskDone([loop = mainLoop_.get()] { loop->wake(); });
}

std::unique_ptr<Process> Process::launch(std::shared_ptr<Device> device, Options options) {
  if (!device) fatalError("Process::launch needs a device");
  // Not make_unique: the constructor is private.
  std::unique_ptr<Process> p(new Process(std::move(device), std::move(options)));
  Process* expected = nullptr;
  // Succeeds only while no process is installed; a second launch is a fatal error and never
  // replaces the first.
  if (!gCurrent.compare_exchange_strong(expected, p.get()))
    fatalError("a process is already running; end it before launching another");
  return p;
}

Process::~Process() {
  // Set before the shutdown so that running tasks that poll isEnding give up instead of making it
  // wait.
  ending_.store(true);
  setUnusableDeviceFileHandler(nullptr);  // what it reaches is going away
  // Background work finishes first: it may still reach the shared instances.
  background_->shutdown();
  std::vector<SharedSlot*> order;
  {
    std::lock_guard lock(sharedMutex_);
    order.swap(creationOrder_);
  }
  // Reset outside sharedMutex_, because an instance's destructor that calls shared() would block
  // on it; newest first, so with A made before B, B goes first.
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->instance.reset();
  mainLoop_->clear();
  {
    std::lock_guard lock(defaultsMutex_);
    defaults_.clear();
  }
  notificationCenter_.reset();
  // Cleared last, so current() still finds this process while instances and tasks are released.
  gCurrent.store(nullptr);
}

Process& Process::current() {
  auto* p = gCurrent.load();
  if (!p) fatalError("no process is running");
  return *p;
}

Process* Process::currentOrNull() { return gCurrent.load(); }

Process::SharedSlot& Process::sharedSlot(std::type_index type) {
  std::lock_guard lock(sharedMutex_);
  // Each slot sits behind a unique_ptr, so its address survives rehashing; shared() and
  // creationOrder_ keep using it after the lock is released.
  auto& slot = sharedSlots_[type];
  if (!slot) slot = std::make_unique<SharedSlot>();
  return *slot;
}

void Process::reportUnusableDeviceFile(const std::string& line) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(unusableMutex_);
    // Later reports are dropped: neither kept nor passed to the handler.
    if (unusable_) return;
    unusable_ = line;
    handler = unusableHandler_;
  }
  // Called outside the lock, so the handler may call back into these methods.
  if (handler) {
    handler(line);
  } else {
    console(line);
  }
}

void Process::setUnusableDeviceFileHandler(std::function<void(const std::string&)> handler) {
  std::optional<std::string> already;
  {
    std::lock_guard lock(unusableMutex_);
    unusableHandler_ = handler;
    already = unusable_;
  }
  // a report that came first still ends what the handler runs
  if (handler && already) handler(*already);
}

std::optional<std::string> Process::unusableDeviceFile() const {
  std::lock_guard lock(unusableMutex_);
  return unusable_;
}

void Process::deviceFileWritten(const std::filesystem::path& file, std::optional<std::string> failure) {
  std::lock_guard lock(unusableMutex_);
  auto it = std::find_if(unsaved_.begin(), unsaved_.end(), [&](const auto& entry) { return entry.first == file; });
  if (!failure) {
    if (it != unsaved_.end()) unsaved_.erase(it);
  } else if (it != unsaved_.end()) {
    // A repeated failure updates the line but keeps the entry's place: with a, then b, failing,
    // and a failing again, a's newest line is reported; once a is written, b's is.
    it->second = std::move(*failure);
  } else {
    unsaved_.emplace_back(file, std::move(*failure));
  }
}

std::optional<std::string> Process::unsavedDeviceFile() const {
  std::lock_guard lock(unusableMutex_);
  if (unsaved_.empty()) return std::nullopt;
  return unsaved_.front().second;
}

std::shared_ptr<UserDefaults> Process::defaultsSuite(const std::string& suite) {
  std::lock_guard lock(defaultsMutex_);
  auto& d = defaults_[suite];
  // Made on the first request for a suite; every later request gets the same store.
  if (!d) d = std::make_shared<UserDefaults>(device_->preferencesFile(suite));
  return d;
}

}  // namespace platform
