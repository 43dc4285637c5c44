#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/process.h"
#include "platform/foundation/random.h"
#include "platform/foundation/time.h"
#include "platform/foundation/owned_folder.h"
#include "platform/testing/recorder.h"

namespace platform::testing {

// A fresh device in a temporary directory with one launched process on a virtual clock.
// Relaunching ends the process and starts another on the same device. The directory
// ("orvane-test-" and six characters) is locked while the sandbox lives and holds its marker
// file; one whose owner ended without removing it is removed by the next sandbox made.
class Sandbox {
 public:
  static constexpr const char* kMarkerFileName = ".orvane-sandbox";

  struct Options {
    DeviceProfile profile;
    Bundle::Config bundle = defaultBundle();
    std::uint64_t seed = 1;
    // none: the system's generator seeded with `seed`
    std::shared_ptr<RandomSource> random;
    bool echoConsole = false;
    // false: the process has no recorder and what it prints and posts is kept nowhere (a fuzz
    // target's millions of inputs)
    bool record = true;
  };
  static Bundle::Config defaultBundle();

  Sandbox();
  explicit Sandbox(Options options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  Device& device() { return *device_; }
  Process& process() { return *process_; }
  RunLoop& loop() { return process_->mainLoop(); }
  VirtualClock& clock() { return *clock_; }
  // What the current process printed and posted (nothing when the sandbox does not record).
  Recorder& recorder() { return *recorder_; }
  std::vector<std::string> consoleLines() const { return recorder_->consoleLines(); }

  void endProcess();
  void launch();
  void relaunch() {
    endProcess();
    launch();
  }

 private:
  Options options_;
  std::unique_ptr<OwnedFolder> folder_;
  std::filesystem::path root_;
  std::shared_ptr<Device> device_;
  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<Recorder> recorder_;
  std::unique_ptr<Process> process_;
  std::optional<Date> wallAtEnd_;
};

}  // namespace platform::testing
