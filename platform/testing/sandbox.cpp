#include "platform/testing/sandbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "platform/foundation/console.h"
#include "platform/testing/vpn_testing.h"

namespace platform::testing {

Bundle::Config Sandbox::defaultBundle() {
  Bundle::Config c;
  c.info = {{"CFBundleIdentifier", PlistValue("com.orvane.vpn")},
            {"CFBundleShortVersionString", PlistValue("1.0")},
            {"CFBundleName", PlistValue("OrvaneVPN")}};
  return c;
}

Sandbox::Sandbox() : Sandbox(Options{}) {}

namespace {

constexpr std::string_view kSandboxPrefix = "orvane-test-";

// The sandboxes' folder in the temporary directory, first clearing those that processes which
// ended without their destructor left behind (a death test's child ends in abort).
std::unique_ptr<OwnedFolder> makeSandboxFolder() {
  std::error_code ec;
  const auto temporary = std::filesystem::temp_directory_path(ec);
  if (ec) fatalError("no temporary directory for a sandbox: " + ec.message());
  clearLeftFolders(temporary, kSandboxPrefix,
                   [](int folder) { return holdsRegularFile(folder, Sandbox::kMarkerFileName); });
  try {
    auto folder = std::make_unique<OwnedFolder>(temporary, kSandboxPrefix, "for a sandbox");
    // made under the lock, so a folder holding it is unlocked only once its owner has ended
    const int marker = ::openat(folder->fd(), Sandbox::kMarkerFileName,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker < 0) fatalError(std::string("cannot mark a sandbox: ") + std::strerror(errno));
    ::close(marker);
    return folder;
  } catch (const std::exception& e) {
    fatalError(e.what());
  }
}

}  // namespace

Sandbox::Sandbox(Options options) : options_(std::move(options)), folder_(makeSandboxFolder()) {
  root_ = folder_->path();
  device_ = Device::open(root_ / "device", options_.profile);
  launch();
}

Sandbox::~Sandbox() {
  endProcess();
  device_.reset();
  folder_->removeAll();
}

void Sandbox::endProcess() {
  if (!process_) return;
  process_.reset();
  wallAtEnd_ = clock_->wallNow();
  clock_.reset();
}

void Sandbox::launch() {
  if (process_) return;
  // wall time goes on across launches; monotonic time starts again
  clock_ = wallAtEnd_ ? std::make_shared<VirtualClock>(*wallAtEnd_) : std::make_shared<VirtualClock>();
  Process::Options o;
  o.clock = clock_;
  o.random = options_.random ? options_.random : std::make_shared<SystemRandom>(options_.seed);
  o.mainBundle = std::make_shared<Bundle>(options_.bundle);
  o.echoConsole = options_.echoConsole;
  recorder_ = std::make_shared<Recorder>();
  if (options_.record) o.observer = recorder_;
  process_ = Process::launch(device_, std::move(o));
  installVPNScript(*process_);
}

}  // namespace platform::testing
