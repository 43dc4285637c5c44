#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/files.h"

namespace platform {

enum class LocalNetworkPolicy { undetermined, granted, denied };
enum class NetworkRoute { none, wifi, cellular };

// What the simulated phone reports about itself. Defaults describe a plain phone; tests and the
// driver change what they need.
struct DeviceProfile {
  std::string name = "iPhone";
  std::string systemVersion = "16.4";
  // The machine field of the system identification; bytes, may hold zeros.
  std::string machine = "iPhone15,2";
  std::string localeIdentifier = "en_US";
  std::vector<std::string> preferredLanguages{"en-US"};
  std::string timeZone = "America/New_York";
  // Interface names under the system proxy settings' "__SCOPED__", in the order they are given.
  std::vector<std::string> scopedProxyInterfaces{"en0", "pdp_ip0"};
  // The network interface list, one entry per address; none means the host's own list.
  std::optional<std::vector<std::string>> networkInterfaces;
  // A certificate authority (PEM file) trusted beside the system's, for the loopback services: read
  // through its held folder at each transfer (a new service replaces it).
  std::optional<FileAt> extraCertificateAuthority;
  // The application's process environment (names to values).
  std::map<std::string, std::string> environment;
  // The user's local-network choice for the application, and whether the system has asked yet.
  LocalNetworkPolicy localNetworkPolicy = LocalNetworkPolicy::undetermined;
  bool localNetworkAlertShown = false;
  // The general internet route.
  NetworkRoute networkRoute = NetworkRoute::wifi;

  // The user interface.
  int userInterfaceIdiom = 0;  // phone 0, pad 1
  double screenWidth = 390, screenHeight = 844, screenScale = 3;
  bool darkAppearance = false;
  // A UUID; empty: one is made on first use and kept on the device.
  std::string identifierForVendor;
  // URL schemes of the applications installed beside this one ("fb", "mailto").
  std::vector<std::string> installedURLSchemes;
  // Whether a mail account is set up, so the mail composer can send.
  bool canSendMail = true;
  // The bundle holding the application's library classes may lack a resource directory, and
  // bundles inside it may be missing (by directory name, "X.bundle").
  bool libraryBundleHasResourceDirectory = true;
  std::vector<std::string> missingResourceBundles;
};

// The simulated phone: its storage under one directory, and its profile. What lives here
// survives a relaunch of the application.
class Device {
 public:
  // Creates the directory layout when missing and holds the directory for this object's
  // lifetime: one process at a time may use a device. Holding it, opens each of its folders once
  // (every device file is reached through them from then on), keeps aside (one line each) a link
  // or the wrong kind of entry in place of its folders and lock file, and a link or a file with
  // other hard links in place of its files, and removes every temporary of an atomic write: with
  // the directory held, no write is under way. std::runtime_error, with a one-line reason naming
  // the directory, when it cannot be made or used, another process holds it, or one of its files
  // is there but cannot be read.
  static std::shared_ptr<Device> open(const std::filesystem::path& root, DeviceProfile profile = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // What the device's writers keep, each in its own folder, and nothing else of theirs: the open
  // removes the temporaries of these writes alone, since what else is there (the device directory
  // may be the user's home) is the user's.
  struct OwnFiles {
    // in the device directory
    static constexpr std::string_view keychain = "keychain.sqlite";
    static constexpr std::string_view vpnPreferences = "vpn-preferences.json";
    static constexpr std::string_view identifierForVendor = "identifier-for-vendor";
    static constexpr std::string_view serviceState = "local-service.json";
    static constexpr std::string_view serviceCertificate = "loopback-ca.pem";
    // in Library/Preferences, one for each defaults suite: SUITE.json
    static constexpr std::string_view preferencesSuffix = ".json";
    // in tmp, the application's cache
    static constexpr std::string_view cache = "keys";
  };

  const std::filesystem::path& root() const { return root_; }
  // A file in the device directory itself (beside the keychain).
  FileAt file(const std::string& name) const { return {rootFolder_, name}; }
  const std::shared_ptr<const Folder>& folder() const { return rootFolder_; }
  FileAt keychainFile() const { return own(OwnFiles::keychain); }
  FileAt preferencesFile(const std::string& suite) const {
    return {preferencesFolder_, suite + std::string(OwnFiles::preferencesSuffix)};
  }
  FileAt vpnPreferencesFile() const { return own(OwnFiles::vpnPreferences); }
  FileAt identifierForVendorFile() const { return own(OwnFiles::identifierForVendor); }
  FileAt serviceStateFile() const { return own(OwnFiles::serviceState); }
  // A file in the application's private temporary directory (mode 0700).
  FileAt temporaryFile(const std::string& name) const { return {temporaryFolder_, name}; }

  // Where they are, for messages and for tests that lay out a device.
  std::filesystem::path keychainPath() const { return keychainFile().path(); }
  std::filesystem::path preferencesDirectory() const { return preferencesFolder_->path(); }
  std::filesystem::path vpnPreferencesPath() const { return vpnPreferencesFile().path(); }
  std::filesystem::path identifierForVendorPath() const { return identifierForVendorFile().path(); }
  std::filesystem::path temporaryDirectory() const { return temporaryFolder_->path(); }

  DeviceProfile profile() const;
  void updateProfile(const std::function<void(DeviceProfile&)>& change);

 private:
  Device(std::filesystem::path root, DeviceProfile profile);
  FileAt own(std::string_view name) const { return file(std::string(name)); }

  std::filesystem::path root_;
  std::shared_ptr<const Folder> rootFolder_, libraryFolder_, preferencesFolder_, temporaryFolder_;
  int lockFd_ = -1;
  mutable std::mutex mutex_;
  DeviceProfile profile_;
};

}  // namespace platform
