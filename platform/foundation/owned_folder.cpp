#include "platform/foundation/owned_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace platform {

namespace {

// mkdtemp's six characters
constexpr std::size_t kUniquePart = 6;
// A folder younger than this may still be on its way to being locked by its maker.
constexpr std::time_t kFreshSeconds = 60;

// Everything in the folder, no link followed: a link goes as a link. A folder inside that cannot
// be opened is opened to its owner first (a test may have taken its permissions away).
bool removeContents(int folder) {
  const auto names = folderEntries(folder);
  if (!names) return false;
  bool removed = true;
  for (const auto& name : *names) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      int inner = ::openat(folder, name.c_str(), flags);
      if (inner < 0 && errno == EACCES && changeModeAt(folder, name, 0700))
        inner = ::openat(folder, name.c_str(), flags);
      if (inner >= 0) {
        removeContents(inner);
        ::close(inner);
      }
      removed = ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && removed;
    } else {
      removed = ::unlinkat(folder, name.c_str(), 0) == 0 && removed;
    }
  }
  return removed;
}

}  // namespace

OwnedFolder::OwnedFolder(const std::filesystem::path& parent, std::string_view prefix, std::string_view purpose) {
  std::string made = (parent / (std::string(prefix) + std::string(kUniquePart, 'X'))).string();
  if (!::mkdtemp(made.data()))
    throw std::runtime_error("cannot make a directory " + std::string(purpose) + " in the temporary directory " +
                             parent.string() + ": " + std::strerror(errno));
  path_ = made;
  fd_ = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int locked = -1;
  while (fd_ >= 0 && (locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    const int saved = errno;
    if (fd_ >= 0) ::close(fd_);
    ::rmdir(made.c_str());
    throw std::runtime_error("cannot hold the directory " + made + " made " + std::string(purpose) + ": " +
                             std::strerror(saved));
  }
}

OwnedFolder::~OwnedFolder() { ::close(fd_); }

void OwnedFolder::removeAll() {
  removeContents(fd_);
  ::rmdir(path_.c_str());
}

void clearLeftFolders(const std::filesystem::path& parent, std::string_view prefix,
                      const std::function<bool(int folder)>& holdsOnlyOwnersFiles) {
  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return;
  const auto names = folderEntries(parentFd);
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    if (name.size() != prefix.size() + kUniquePart || name.compare(0, prefix.size(), prefix) != 0) continue;
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // a link, or not a folder
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // its owner has ended: nothing else takes this lock while it is held here
      if (const auto inside = folderEntries(fd)) {
        const bool gone = inside->empty() ? st.st_mtime < std::time(nullptr) - kFreshSeconds
                                          : holdsOnlyOwnersFiles(fd) && removeContents(fd);
        if (gone) ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
      }
    }
    ::close(fd);
  }
  ::close(parentFd);
}

}  // namespace platform
