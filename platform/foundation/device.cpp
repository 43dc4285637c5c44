#include "platform/foundation/device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/console.h"

namespace platform {

Device::Device(std::filesystem::path root, DeviceProfile profile)
    : root_(std::move(root)), profile_(std::move(profile)) {}

Device::~Device() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

namespace {

namespace fs = std::filesystem;

[[noreturn]] void failOpen(const fs::path& root, const std::string& why) {
  throw std::runtime_error("cannot use the device directory \"" + root.string() + "\": " + why);
}

// What stands where a device folder or file belongs, without following a link.
struct Found {
  bool exists = false;
  bool link = false;
  mode_t type = 0;
  nlink_t links = 0;
};

Found look(const fs::path& root, const FileAt& at) {
  struct stat st {};
  if (::fstatat(at.folder->descriptor(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    failOpen(root, "cannot look at " + at.path().string() + ": " + std::strerror(errno));
  }
  return {true, S_ISLNK(st.st_mode), static_cast<mode_t>(st.st_mode & S_IFMT), st.st_nlink};
}

// Damage in place of a device folder or file, kept aside (one line) so a fresh one can be made.
void keepAsideOrFail(const fs::path& root, const FileAt& at, const std::string& reason, const std::string& then) {
  std::string why;
  if (!keepAside(at, "Device", reason, then, &why))
    failOpen(root, at.path().string() + " is damaged (" + reason + ") and cannot be moved aside: " + why);
}

// A device folder that is a real directory, this user's alone, held open from now on. A link or
// anything else in its place is kept aside: its mode is never changed and nothing is made through it.
std::shared_ptr<const Folder> openFolder(const fs::path& root, const FileAt& at) {
  const Found found = look(root, at);
  const bool made = found.exists && !found.link && found.type == S_IFDIR;
  if (found.exists && !made)
    keepAsideOrFail(root, at, found.link ? "it is a symbolic link" : "it is not a directory", "made a new folder");
  const int parent = at.folder->descriptor();
  if (!made && ::mkdirat(parent, at.name.c_str(), 0700) != 0)
    failOpen(root, "cannot make " + at.path().string() + ": " + std::strerror(errno));
  int fd = ::openat(parent, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // folders an earlier version made more open are closed too; one we may not read (mode 0 0 0) is
  // still ours to mend, and this does not follow a link either
  const bool mended = fd >= 0 ? ::fchmod(fd, 0700) == 0 : errno == EACCES && changeModeAt(parent, at.name, 0700);
  if (!mended) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    failOpen(root, "cannot protect " + at.path().string() + ": " + std::strerror(error));
  }
  if (fd < 0) fd = ::openat(parent, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) failOpen(root, "cannot open " + at.path().string() + ": " + std::strerror(errno));
  return std::make_shared<const Folder>(fd, at.path());
}

// The lock file, made afresh when a folder, a link or another non-regular file stands there.
int openLock(const fs::path& root, const FileAt& lock) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::openat(lock.folder->descriptor(), lock.name.c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    const int error = errno;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    if (fd >= 0) ::close(fd);
    const Found found = look(root, lock);
    const bool inTheWay = found.exists && (found.link || found.type != S_IFREG);
    if (!inTheWay || attempt > 0)
      failOpen(root, "cannot open its lock file " + lock.path().string() + ": " +
                         (fd >= 0 ? std::string("it is not a regular file") : std::strerror(error)));
    keepAsideOrFail(root, lock, found.link ? "it is a symbolic link" : "it is not a regular file", "made a new one");
  }
}

// How a device file's read errors count.
enum class ReadErrors {
  stopTheOpen,  // a store: one that is there but cannot be read stops the open
  ignored,      // a cache or SQLite's journal: only what stands in its way is moved
};

// A device file: a link or a file that another name shares is kept aside (the store then starts
// afresh); one that is there but cannot be read stops the open, so nothing goes on as if it were
// empty. A store's other non-regular files are left to it, and it keeps them aside with its own line.
void checkFile(const fs::path& root, const FileAt& file, ReadErrors readErrors) {
  const Found found = look(root, file);
  if (!found.exists) return;
  const bool ignored = readErrors == ReadErrors::ignored;
  if (found.link || (ignored && found.type != S_IFREG) || (found.type == S_IFREG && found.links > 1)) {
    keepAsideOrFail(root, file,
                    found.link                   ? "it is a symbolic link"
                    : found.type != S_IFREG      ? "it is not a regular file"
                                                 : "it has more than one hard link",
                    "started afresh");
    return;
  }
  if (ignored || found.type != S_IFREG) return;
  const int fd = ::openat(file.folder->descriptor(), file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) failOpen(root, unreadableLine(file.path(), std::strerror(errno)));
  ::close(fd);
}

// Whether `name` is one the device's writers keep in that folder: in the device directory, a file
// of its list; in Library/Preferences, a defaults suite's; in tmp, the cache.
using OwnsName = bool (*)(std::string_view name);

bool ownedInRoot(std::string_view name) {
  using Own = Device::OwnFiles;
  for (const auto own : {Own::keychain, Own::vpnPreferences, Own::identifierForVendor, Own::serviceState,
                         Own::serviceCertificate})
    if (name == own) return true;
  return false;
}

bool ownedInPreferences(std::string_view name) {
  const auto suffix = Device::OwnFiles::preferencesSuffix;
  return name.size() > suffix.size() && name.ends_with(suffix);
}

bool ownedInTemporary(std::string_view name) { return name == Device::OwnFiles::cache; }

// Temporaries of the device's own atomic writes: with the device held, no write is under way, so
// whoever made them (a process that was killed, whatever its pid) will never finish or remove
// them. A name of that shape for anything else is not the device's and stays.
void removeLeftovers(const Folder& folder, OwnsName owns) {
  for (const auto& name : folderEntries(folder.descriptor()).value_or(std::vector<std::string>{})) {
    const auto target = atomicWriteTarget(name);
    if (!target || !owns(*target)) continue;
    struct stat st {};
    if (::fstatat(folder.descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      ::unlinkat(folder.descriptor(), name.c_str(), 0);
  }
}

}  // namespace

std::shared_ptr<Device> Device::open(const std::filesystem::path& root, DeviceProfile profile) {
  if (root.empty()) failOpen(root, "no directory named");
  std::error_code ec;
  const fs::path absolute = fs::absolute(root, ec);
  if (ec) failOpen(root, ec.message());
  std::shared_ptr<Device> device(new Device(absolute, std::move(profile)));
  // the device directory and the folders on the way to it are the user's choice: made when
  // missing (0700), followed when links
  fs::path made;
  for (const auto& part : device->root_) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      failOpen(root, made.string() + ": " + std::strerror(errno));
  }
  const int rootFd = ::open(device->root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0)
    failOpen(root, errno == ENOTDIR ? device->root_.string() + " is not a directory"
                                    : "cannot open " + device->root_.string() + ": " + std::strerror(errno));
  device->rootFolder_ = std::make_shared<const Folder>(rootFd, device->root_);

  // a second process on the same directory would overwrite the first one's files
  const FileAt lock = device->file(".device-lock");
  device->lockFd_ = openLock(root, lock);
  if (::flock(device->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) failOpen(root, "it is in use by another process");
    failOpen(root, "cannot lock its lock file " + lock.path().string() + ": " + std::strerror(errno));
  }

  // Held: no other process writes here now. What the device keeps is this user's alone, and
  // nothing outside the device directory is made, written or changed through a link.
  device->libraryFolder_ = openFolder(root, device->file("Library"));
  device->preferencesFolder_ = openFolder(root, {device->libraryFolder_, "Preferences"});
  device->temporaryFolder_ = openFolder(root, device->file("tmp"));
  for (const auto& file : {device->keychainFile(), device->vpnPreferencesFile(), device->identifierForVendorFile()})
    checkFile(root, file, ReadErrors::stopTheOpen);
  // SQLite writes its journal through whatever stands there
  checkFile(root, device->file(device->keychainFile().name + "-journal"), ReadErrors::ignored);
  // a cache: read errors only cost a refresh
  checkFile(root, device->temporaryFile(std::string(OwnFiles::cache)), ReadErrors::ignored);
  for (const auto& name : folderEntries(device->preferencesFolder_->descriptor()).value_or(std::vector<std::string>{}))
    if (ownedInPreferences(name)) checkFile(root, {device->preferencesFolder_, name}, ReadErrors::stopTheOpen);
  removeLeftovers(*device->rootFolder_, ownedInRoot);
  removeLeftovers(*device->preferencesFolder_, ownedInPreferences);
  removeLeftovers(*device->temporaryFolder_, ownedInTemporary);
  return device;
}

DeviceProfile Device::profile() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

void Device::updateProfile(const std::function<void(DeviceProfile&)>& change) {
  std::lock_guard lock(mutex_);
  change(profile_);
}

}  // namespace platform
