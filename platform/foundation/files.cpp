/*
 * Reads and writes the device's files through folders held open by descriptor. A FileAt pairs a
 * shared Folder with a name, so each later open, rename or mode change happens inside that held
 * folder. Reads open without blocking and sort every failure into missing, damaged or unreadable.
 * Writes go to a fresh temporary beside the target, which is flushed and then renamed over the
 * target. atomicWriteTarget recognises those temporaries by name, and keepAside renames a damaged
 * entry to a numbered ".damaged" name and reports it in one line.
 */
#include "platform/foundation/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace platform {

namespace {

// A folder we may write into but not read is still reached by descriptor; it only cannot be
// flushed.
int openFolder(const std::filesystem::path& path, int followFlag) {
  // On EACCES the folder is held with O_PATH instead. The *at calls still work through that
  // descriptor, but fsync on it fails with EBADF, which writeAt tolerates.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | followFlag);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | followFlag);
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
  // A bare name such as "a.json" has an empty parent, so it resolves in ".".
  return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// Takes ownership of fd: every return closes it exactly once. openError is the errno the caller
// captured straight after its open, before any other call could change it.
std::optional<Bytes> readOpened(int fd, int openError, bool checkLinks, std::optional<std::uintmax_t> maximumBytes,
                                std::string* why, ReadFault* fault) {
  auto fail = [&](ReadFault kind, std::string reason) -> std::optional<Bytes> {
    if (fd >= 0) ::close(fd);
    if (why) *why = std::move(reason);
    if (fault) *fault = kind;
    return std::nullopt;
  };
  auto tooLarge = [&] { return "it is larger than " + std::to_string(*maximumBytes) + " bytes"; };
  if (fd < 0) {
    if (openError == ENOENT) return fail(ReadFault::missing, std::strerror(openError));
    // ELOOP only means a link when the open used O_NOFOLLOW. The FileAt reader opens that way and
    // passes checkLinks true.
    if (openError == ELOOP && checkLinks) return fail(ReadFault::damaged, "it is a symbolic link");
    // a socket cannot be opened at all
    if (openError == ENXIO || openError == EOPNOTSUPP) return fail(ReadFault::damaged, "it is not a regular file");
    return fail(ReadFault::unreadable, std::strerror(openError));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(ReadFault::unreadable, std::strerror(errno));
  // A FIFO or device opened without blocking ends here as damaged, before any read could wait on
  // it.
  if (!S_ISREG(st.st_mode)) return fail(ReadFault::damaged, "it is not a regular file");
  if (checkLinks && st.st_nlink > 1) return fail(ReadFault::damaged, "it has more than one hard link");
  // Checked against fstat before reading. With maximumBytes 10, a 12-byte file fails as "it is
  // larger than 10 bytes".
  if (maximumBytes && static_cast<std::uintmax_t>(st.st_size) > *maximumBytes)
    return fail(ReadFault::damaged, tooLarge());
  Bytes out;
  out.reserve(static_cast<size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ReadFault::unreadable, std::strerror(errno));
    }
    out.insert(out.end(), buf, buf + n);
    // it grew while we read
    if (maximumBytes && out.size() > *maximumBytes) return fail(ReadFault::damaged, tooLarge());
  }
  ::close(fd);
  return out;
}

// The temporary is ".NAME.tmp.PID.N", for example ".keys.tmp.4242.0", in the same folder as NAME
// so that the rename stays within one file system.
bool writeAt(int folder, const std::filesystem::path& shownFolder, const std::string& name, std::string_view bytes,
             std::string* error) {
  // Shared by every thread and every target, so two writes in one process never pick the same
  // name.
  static std::atomic<unsigned> counter{0};
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  // a name left by a write that was killed (another process, maybe with our pid) is never reused
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = "." + name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // An existing name moves on to the next counter value, for up to 1001 tries. Any other error
    // fails at once.
    if (fd < 0 && (errno != EEXIST || attempt >= 1000)) return fail("cannot create " + (shownFolder / tmp).string());
  }
  auto discard = [&](const std::string& what) {
    // Keeps the failure's errno across the unlink, so the message names the first error and not
    // the cleanup's.
    const int saved = errno;
    ::unlinkat(folder, tmp.c_str(), 0);
    errno = saved;
    return fail(what);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno. The write's own error is restored for the message.
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return discard("cannot write " + (shownFolder / tmp).string());
    }
    done += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return discard("cannot flush " + (shownFolder / tmp).string());
  }
  // Some file systems report a failed write only at close, so a close error discards the temporary
  // too.
  if (::close(fd) != 0) return discard("cannot flush " + (shownFolder / tmp).string());
  // The rename replaces NAME in one step. A reader finds either the old content or the new, never
  // a partial file.
  if (::renameat(folder, tmp.c_str(), folder, name.c_str()) != 0)
    return discard("cannot replace " + (shownFolder / name).string());
  // the rename itself lives in the folder: flushed too, or a power cut may undo it (a folder
  // held without read access cannot be)
  if (::fsync(folder) != 0 && errno != EBADF) return fail("cannot flush " + shownFolder.string());
  return true;
}

std::optional<std::filesystem::path> notKeptAside(const FileAt& file, const std::string& facility,
                                                  const std::string& reason, const std::string& then,
                                                  const std::string& failure, std::string* why, SayLine say) {
  // A caller that asks for the reason gets it and no line is said. Without one, the line includes
  // the failure.
  if (why) {
    *why = failure;
  } else {
    say(facility + ": " + file.path().string() + " is damaged (" + reason + ") and cannot be moved aside (" + failure +
        "); " + then);
  }
  return std::nullopt;
}

}  // namespace

FileAt fileAt(const std::filesystem::path& path) {
  // The folder is opened without following a link in its last component. On failure this throws
  // std::system_error.
  return {Folder::open(folderOf(path)), path.filename().string()};
}

std::shared_ptr<const Folder> Folder::open(const std::filesystem::path& path) {
  const int fd = openFolder(path, O_NOFOLLOW);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open the folder " + path.string());
  return std::make_shared<const Folder>(fd, path);
}

// The Folder owns the descriptor from here on and closes it when destroyed.
Folder::Folder(int descriptor, std::filesystem::path path) : descriptor_(descriptor), path_(std::move(path)) {}

Folder::~Folder() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<Bytes> readFile(const std::filesystem::path& path, std::optional<std::uintmax_t> maximumBytes,
                              std::string* why, ReadFault* fault) {
  // never blocking on open: a FIFO in place of the file must not stall the caller
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // errno is read immediately, as readOpened's openError.
  return readOpened(fd, errno, false, maximumBytes, why, fault);
}

std::optional<Bytes> readFile(const FileAt& file, std::optional<std::uintmax_t> maximumBytes, std::string* why,
                              ReadFault* fault) {
  // With O_NOFOLLOW a link at the name fails with ELOOP and counts as damaged. checkLinks also
  // rejects a file with other hard links.
  const int fd =
      ::openat(file.folder->descriptor(), file.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  return readOpened(fd, errno, true, maximumBytes, why, fault);
}

std::string unreadableLine(const std::filesystem::path& path, const std::string& reason) {
  return "cannot read " + path.string() + ": " + reason;
}

bool writeFileAtomically(const FileAt& file, std::string_view bytes, std::string* error) {
  return writeAt(file.folder->descriptor(), file.folder->path(), file.name, bytes, error);
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  const auto folder = folderOf(path);
  // Unlike Folder::open, this follows a link in the folder's last component.
  const int fd = openFolder(folder, 0);
  if (fd < 0) {
    if (error) *error = "cannot open the folder " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  // Closes fd when the function returns, whatever the result.
  const Folder held(fd, folder);
  return writeAt(fd, folder, path.filename().string(), bytes, error);
}

std::optional<std::vector<std::string>> folderEntries(int folder) {
  // The copy is what closedir closes, so the caller's descriptor stays open.
  const int own = ::dup(folder);
  if (own < 0) return std::nullopt;
  DIR* entries = ::fdopendir(own);
  if (!entries) {
    ::close(own);
    return std::nullopt;
  }
  ::rewinddir(entries);  // the copy shares its position with `folder`, wherever an earlier reading left it
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(entries);
  // Names come in readdir order, without "." and "..". A read error partway simply ends the list.
  return names;
}

bool holdsRegularFile(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool isAtomicWriteTemporary(std::string_view name) { return atomicWriteTarget(name).has_value(); }

// For ".keys.tmp.4242.7", counterDot is the last dot and pidDot the one before "4242". ".tmp" ends
// at pidDot, so the target is "keys". The target may itself hold dots: ".a.json.tmp.1.2" gives
// "a.json".
std::optional<std::string_view> atomicWriteTarget(std::string_view name) {
  // ".NAME.tmp.PID.N"
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const auto counterDot = name.rfind('.');
  if (counterDot == std::string::npos || counterDot + 1 == name.size()) return std::nullopt;
  const auto pidDot = name.rfind('.', counterDot - 1);
  if (pidDot == std::string::npos || pidDot + 1 == counterDot) return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t to) {
    for (auto i = from; i < to; ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  };
  if (!digits(counterDot + 1, name.size()) || !digits(pidDot + 1, counterDot)) return std::nullopt;
  constexpr std::string_view tag = ".tmp";
  // Needs the leading dot, at least one target character and ".tmp" before pidDot.
  if (pidDot < 1 + 1 + tag.size() || name.substr(pidDot - tag.size(), tag.size()) != tag) return std::nullopt;
  return name.substr(1, pidDot - tag.size() - 1);
}

bool changeModeAt(int folder, const std::string& name, unsigned mode) {
  // Tried first because it never follows a link at the name.
  if (::fchmodat(folder, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // a C library or kernel without it (or a link there): the entry itself, held by a descriptor
  // that no later swap can redirect, changed through its name under /proc
  const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool changed = false;
  // A failed fstat leaves its own errno for the caller.
  if (::fstat(fd, &st) != 0) {
  } else if (S_ISLNK(st.st_mode)) {
    // A link found here is never changed; the caller sees ELOOP.
    errno = ELOOP;
  } else {
    changed = ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return changed;
}

std::optional<std::filesystem::path> keepAside(const FileAt& file, const std::string& facility,
                                               const std::string& reason, const std::string& then, std::string* why,
                                               SayLine say) {
  const int folder = file.folder->descriptor();
  // The first copy is NAME.damaged, then NAME.damaged-2 up to NAME.damaged-100. For example, with
  // keys.damaged already present, "keys" becomes keys.damaged-2.
  for (int n = 1; n <= 100; ++n) {
    const std::string target = file.name + (n == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(n));
    // never over an earlier copy, even one that appears meanwhile
    int rc = ::renameat2(folder, file.name.c_str(), folder, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {  // a file system without it
      struct stat st {};
      // Where RENAME_NOREPLACE is unsupported, a target that already exists is skipped before the
      // plain rename.
      if (::fstatat(folder, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      rc = ::renameat(folder, file.name.c_str(), folder, target.c_str());
    }
    if (rc != 0 && errno == EEXIST) continue;
    if (rc != 0) return notKeptAside(file, facility, reason, then, std::strerror(errno), why, say);
    const auto aside = file.folder->path() / target;
    // Said even when the caller passed why. Only a failure to move the entry aside is withheld.
    say(facility + ": " + file.path().string() + " is damaged (" + reason + "); kept it as " + aside.string() +
        " and " + then);
    return aside;
  }
  // All 100 names were taken.
  return notKeptAside(file, facility, reason, then, "too many damaged copies", why, say);
}

}  // namespace platform
