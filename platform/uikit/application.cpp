/*
 * Simulates the application object, its windows, and the screen and device queries on top of the
 * current Process and its device profile. UIApplicationMain takes the per-process shared
 * application, installs a delegate from a registry of named factories, calls its launch callback,
 * then runs the main loop until terminate sets a flag. Windows register with the application on
 * their first root assignment or makeKeyAndVisible and are held weakly. URL questions, opened URLs
 * and badge changes are logged to the process's UI records. The vendor identifier is settled once
 * per process, from the profile or a file.
 */
#include "platform/uikit/application.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/foundation/console.h"
#include "platform/foundation/files.h"
#include "platform/foundation/process.h"
#include "platform/foundation/queues.h"
#include "platform/uikit/main_thread.h"
#include "platform/uikit/ui_records.h"
#include "platform/uikit/view_controller.h"

namespace platform {

const char* const UIApplicationOpenSettingsURLString = "app-settings:";
const char* const UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";

namespace {

struct DelegateClasses {
  std::mutex mutex;
  // Factories by class name; registering a name again replaces its factory.
  std::map<std::string, std::function<std::shared_ptr<UIApplicationDelegate>()>> factories;
};

DelegateClasses& delegateClasses() {
  // One registry for the whole program, not one per Process, built on first use.
  static DelegateClasses classes;
  return classes;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void registerApplicationDelegateClass(const std::string& name,
                                      std::function<std::shared_ptr<UIApplicationDelegate>()> factory) {
  auto& classes = delegateClasses();
  std::lock_guard lock(classes.mutex);
  classes.factories[name] = std::move(factory);
}

UIApplication::UIApplication() = default;

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
  // One UIApplication per Process, made on the first call; later calls return that same object.
  return Process::current().shared<UIApplication>([] { return std::make_shared<UIApplication>(); });
}

std::shared_ptr<UIApplicationDelegate> UIApplication::delegate() const {
  requireMainThread("UIApplication::delegate");
  return delegate_;
}

void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) {
  requireMainThread("UIApplication::setDelegate");
  delegate_ = std::move(delegate);
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  requireMainThread("UIApplication::windows");
  std::vector<std::shared_ptr<UIWindow>> out;
  // Windows are held weakly, so one that has been freed is skipped rather than returned.
  for (const auto& w : windows_)
    if (auto window = w.lock()) out.push_back(std::move(window));
  return out;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const {
  for (const auto& w : windows())
    if (w->isKeyWindow()) return w;
  return nullptr;
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow>& window) {
  // Pruning freed windows here keeps the list from growing as windows come and go.
  std::erase_if(windows_, [](const auto& w) { return w.expired(); });
  windows_.push_back(window);
}

void UIApplication::becameKey(const UIWindow* window) {
  // Clears the key flag on every other registered window; the caller sets its own flag afterwards.
  for (const auto& w : windows())
    if (w.get() != window) w->key_ = false;
}

bool UIApplication::canOpenURL(const URL& url) const {
  const auto installed = Process::current().device().profile().installedURLSchemes;
  return detail::UIRecords::current().with([&](detail::UIRecords& r) {
    // Every question is logged, answered or not. A scripted answer for the exact URL text
    // overrides the installed-scheme check, which ignores case: "MAPS" matches an installed
    // "maps".
    r.canOpenQuestions.push_back(url.absoluteString());
    auto scripted = r.canOpenAnswers.find(url.absoluteString());
    if (scripted != r.canOpenAnswers.end()) return scripted->second;
    const auto scheme = lower(url.scheme());
    return std::any_of(installed.begin(), installed.end(), [&](const std::string& s) { return lower(s) == scheme; });
  });
}

void UIApplication::openURL(const URL& url, std::function<void(bool)> completion) {
  detail::UIRecords::current().with([&](detail::UIRecords& r) {
    r.openedURLs.push_back({url.absoluteString(), detail::UIRecords::now()});
  });
  // The completion always gets true, later on the main queue, never during this call.
  if (completion) DispatchQueue::main().async([completion = std::move(completion)] { completion(true); });
}

long UIApplication::applicationIconBadgeNumber() const { return badge_.load(); }

void UIApplication::setApplicationIconBadgeNumber(long number) {
  detail::UIRecords::current().with([&](detail::UIRecords& r) {
    // Done inside the records callback so the badge value and its history entry change together.
    badge_.store(number);
    r.badgeHistory.push_back(number);
  });
}

void UIApplication::terminate(int status) {
  // The status is stored before the flag, so a reader that sees the flag set reads this status.
  status_.store(status);
  terminated_.store(true);
  auto& loop = Process::current().mainLoop();
  // On a virtual clock the loop is only woken so the runUntil in UIApplicationMain rechecks the
  // flag; otherwise the loop is stopped so the real-time while loop there can see it.
  if (Process::current().virtualClock()) loop.wake();
  else loop.stop();
}

int UIApplicationMain(int, char**, const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName) {
  requireMainThread("UIApplicationMain");
  // Only the name UIApplication, or none, is accepted as the principal class.
  if (principalClassName && *principalClassName != "UIApplication")
    fatalError("UIApplicationMain: unknown principal class " + *principalClassName);
  auto app = UIApplication::sharedApplication();
  if (delegateClassName) {
    std::function<std::shared_ptr<UIApplicationDelegate>()> factory;
    {
      auto& classes = delegateClasses();
      std::lock_guard lock(classes.mutex);
      auto it = classes.factories.find(*delegateClassName);
      // The factory is copied out so it runs after the lock is released; a factory that itself
      // registers a class does not block on the non-recursive mutex.
      if (it != classes.factories.end()) factory = it->second;
    }
    if (!factory) fatalError("UIApplicationMain: unknown application delegate class " + *delegateClassName);
    app->delegate_ = factory();
  }
  // The delegate hears of launch, with no options, before the loop first runs.
  if (app->delegate_) app->delegate_->didFinishLaunchingWithOptions(*app, std::nullopt);

  auto& loop = Process::current().mainLoop();
  // Virtual clock: the loop runs in simulated time until the flag is set, with a year passed as
  // the bound. Real time: each run() returns when terminate stops the loop, and the loop is run
  // again until the flag is set.
  if (Process::current().virtualClock()) {
    const auto year = std::chrono::duration_cast<Duration>(std::chrono::hours(24 * 365));
    loop.runUntil([&] { return app->terminated_.load(); }, year, std::chrono::hours(24));
  } else {
    while (!app->terminated_.load()) loop.run();
  }
  return app->status_.load();
}

// UIWindow

UIWindow::UIWindow(CGRect frame) : UIView(frame) { startHidden(); }

UIWindow::~UIWindow() = default;

std::shared_ptr<UIViewController> UIWindow::rootViewController() const {
  mainThreadOnly("UIWindow::rootViewController");
  return root_;
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  mainThreadOnly("UIWindow::setRootViewController");
  // The first root assignment registers the window; shared_from_this needs the window to be owned
  // by a shared_ptr.
  if (!registered_) {
    registered_ = true;
    UIApplication::sharedApplication()->addWindow(std::static_pointer_cast<UIWindow>(shared_from_this()));
  }
  if (controller == root_) return;
  if (auto old = root_) {
    // The old root hears it disappears only if the window is showing, then loses its view's place
    // and its window.
    if (visible_) old->disappear(false);
    if (old->view_) old->view_->removeFromSuperview();
    old->window_.reset();
  }
  root_ = std::move(controller);
  if (!root_) return;
  root_->window_ = std::static_pointer_cast<UIWindow>(shared_from_this());
  // A hidden window keeps the root unshown until makeKeyAndVisible shows it.
  if (visible_) showRoot();
}

void UIWindow::makeKeyAndVisible() {
  mainThreadOnly("UIWindow::makeKeyAndVisible");
  auto app = UIApplication::sharedApplication();
  if (!registered_) {
    registered_ = true;
    app->addWindow(std::static_pointer_cast<UIWindow>(shared_from_this()));
  }
  // Other registered windows lose key first, so only this one reports key afterwards.
  app->becameKey(this);
  key_ = true;
  visible_ = true;
  setHidden(false);
  if (root_) showRoot();
}

void UIWindow::showRoot() {
  auto root = root_;  // the callbacks may change the root
  root->loadViewIfNeeded();
  // The view is sized to the window and added only when it is not already in this window; appear
  // is sent on every call.
  if (root->view_->superview().get() != this) {
    root->view_->setFrame(bounds());
    addSubview(root->view_);
  }
  root->appear(false);
}

bool UIWindow::isKeyWindow() const {
  mainThreadOnly("UIWindow::isKeyWindow");
  return key_;
}

bool UIWindow::isVisible() const {
  mainThreadOnly("UIWindow::isVisible");
  return visible_;
}

// UIScreen and UIDevice

UIScreen UIScreen::mainScreen() {
  const auto profile = Process::current().device().profile();
  UIScreen s;
  // Bounds come from the profile in points; the scale is kept apart.
  s.bounds_ = CGRectMake(0, 0, profile.screenWidth, profile.screenHeight);
  s.scale_ = profile.screenScale;
  return s;
}

namespace {

// 32 random hex digits with a dash before digits 8, 12, 16 and 20, giving 8-4-4-4-12; digit 16
// keeps its two low random bits under the variant bit, so it is 8 to B.
std::string makeUUID() {
  std::random_device rd;
  std::uniform_int_distribution<int> nibble(0, 15);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    int v = nibble(rd);
    if (i == 12) v = 4;                  // version 4
    if (i == 16) v = 8 | (v & 3);        // the RFC 4122 variant
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[v];
  }
  return out;
}

// The canonical upper-case text of a UUID written 8-4-4-4-12 in hexadecimal digits of any case, or
// none.
std::optional<std::string> canonicalUUID(const std::string& text) {
  // Exactly 36 characters, dashes at 8, 13, 18 and 23 and hex digits elsewhere; lower case comes
  // back upper.
  if (text.size() != 36) return std::nullopt;
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? out[i] != '-' : !std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
    out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
  }
  return out;
}

struct VendorIdentifier {
  std::optional<std::string> value;
};

std::optional<std::string> vendorIdentifier() {
  // Worked out once per Process and kept in its shared state; later calls return the same value.
  return Process::current()
      .shared<VendorIdentifier>([] {
        auto made = std::make_shared<VendorIdentifier>();
        auto& device = Process::current().device();
        const auto profile = device.profile();
        // A non-empty identifier in the device profile wins, and no file is touched.
        if (!profile.identifierForVendor.empty()) {
          made->value = profile.identifierForVendor;
          return made;
        }
        const auto file = device.identifierForVendorFile();
        {
          constexpr std::uintmax_t kMaximumFileBytes = 64;  // a UUID, with room for a line end
          std::string why;
          ReadFault fault = ReadFault::damaged;
          // File content that is not a UUID is handled as a damaged file.
          if (auto bytes = readFile(file, kMaximumFileBytes, &why, &fault)) {
            made->value = canonicalUUID(std::string(bytes->begin(), bytes->end()));
            if (made->value) return made;
            why = "it does not hold a UUID";
            fault = ReadFault::damaged;
          }
          // An unreadable file gets a fresh identifier in memory only, never written over the
          // file.
          if (fault == ReadFault::unreadable) {
            // left as it is: the identifier it holds must not change; this process does not go on
            Process::current().reportUnusableDeviceFile(unreadableLine(file.path(), why));
            made->value = makeUUID();
            return made;
          }
          // A damaged file is set aside before a new identifier takes its place; any other fault
          // goes straight on to making one.
          if (fault == ReadFault::damaged) keepAside(file, "Vendor identifier", why, "made a new identifier");
        }
        made->value = makeUUID();
        std::string error;
        // A failed write is only logged; the new identifier still holds for this process.
        if (!writeFileAtomically(file, *made->value, &error)) console("Vendor identifier: cannot keep it in " + file.path().string() + ": " + error);
        return made;
      })
      ->value;
}

}  // namespace

UIDevice UIDevice::currentDevice() {
  const auto profile = Process::current().device().profile();
  UIDevice d;
  d.systemVersion_ = profile.systemVersion;
  // Idiom 1 in the profile means pad; any other value means phone.
  d.idiom_ = profile.userInterfaceIdiom == 1 ? UIUserInterfaceIdiom::pad : UIUserInterfaceIdiom::phone;
  d.vendor_ = vendorIdentifier();
  return d;
}

}  // namespace platform
