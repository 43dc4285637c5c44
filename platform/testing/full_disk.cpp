#include "platform/testing/full_disk.h"

#include <limits.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string_view>

#include "platform/foundation/files.h"

// The test programs that link this are linked with --wrap=write: every write() of their own code
// and of the libraries linked in statically comes here first. SQLite, a shared library, is not
// wrapped: it is watched through its file layer below.
extern "C" ssize_t __real_write(int fd, const void* data, size_t size);
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size);

namespace platform::testing {
namespace {

// What the layers look for; set while a FullDisk lives.
struct Condition {
  std::mutex mutex;
  std::string prefix;
  std::string marker;
  bool full = false;
  std::atomic<int> failed{0};
  // The same prefix for the write wrapper, which must not lock or allocate before it knows the
  // file is watched (a signal handler may write to its pipe): a copy that is never changed nor
  // freed once published, none while no FullDisk lives.
  std::atomic<const std::string*> writePrefix{nullptr};
  std::deque<std::string> writePrefixes;
};

Condition& condition() {
  static Condition c;
  return c;
}

sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs layer;

// A file of this layer: the real file's handle follows it in the same allocation.
struct File {
  sqlite3_file base;
  bool watched;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

bool carriesMarker(const void* data, std::size_t amount) {
  auto& c = condition();
  std::lock_guard lock(c.mutex);
  const std::string_view bytes(static_cast<const char*>(data), amount);
  return c.full || (!c.marker.empty() && bytes.find(c.marker) != std::string_view::npos);
}

// The real file's method of that name, with the same arguments.
template <auto Method, class... Args>
int forward(sqlite3_file* f, Args... args) {
  auto* real = of(f)->real();
  return (real->pMethods->*Method)(real, args...);
}

int xClose(sqlite3_file* f) {
  auto* real = of(f)->real();
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int xWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (of(f)->watched && carriesMarker(data, static_cast<std::size_t>(amount))) {
    condition().failed.fetch_add(1);
    return SQLITE_FULL;
  }
  auto* real = of(f)->real();
  return real->pMethods->xWrite(real, data, amount, offset);
}
// Shared memory and memory maps are not offered: the keychain uses neither, and without them
// every write passes through xWrite.
using M = sqlite3_io_methods;
const sqlite3_io_methods kMethods = {1,
                                     xClose,
                                     forward<&M::xRead>,
                                     xWrite,
                                     forward<&M::xTruncate>,
                                     forward<&M::xSync>,
                                     forward<&M::xFileSize>,
                                     forward<&M::xLock>,
                                     forward<&M::xUnlock>,
                                     forward<&M::xCheckReservedLock>,
                                     forward<&M::xFileControl>,
                                     forward<&M::xSectorSize>,
                                     forward<&M::xDeviceCharacteristics>,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

// Whether the file open on `fd` is watched: its path begins with the prefix; for the temporary of
// an atomic write, the path of the file it replaces.
bool watchedDescriptor(int fd, std::string_view prefix) {
  char link[32] = "/proc/self/fd/";
  const std::size_t start = std::strlen(link);
  const auto end = std::to_chars(link + start, link + sizeof link - 1, fd).ptr;
  *end = '\0';
  char path[PATH_MAX];
  const ssize_t length = ::readlink(link, path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return false;
  std::string_view file(path, static_cast<std::size_t>(length));
  const auto slash = file.rfind('/');
  if (slash == std::string_view::npos) return false;  // a pipe or a socket
  const std::string_view folder = file.substr(0, slash + 1), name = file.substr(slash + 1);
  const std::string_view replaced = platform::atomicWriteTarget(name).value_or(name);
  if (prefix.substr(0, folder.size()) != folder.substr(0, prefix.size())) return false;
  if (prefix.size() <= folder.size()) return true;
  return replaced.substr(0, prefix.size() - folder.size()) == prefix.substr(folder.size());
}

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  auto* file = of(f);
  file->base.pMethods = nullptr;
  file->watched = false;
  if (name) {
    auto& c = condition();
    std::lock_guard lock(c.mutex);
    file->watched = !c.prefix.empty() && std::string_view(name).substr(0, c.prefix.size()) == c.prefix;
  }
  const int rc = realVfs->xOpen(realVfs, name, file->real(), flags, outFlags);
  // the real file's close runs even after a failed open, when it left methods behind
  if (rc == SQLITE_OK || file->real()->pMethods) file->base.pMethods = &kMethods;
  return rc;
}

}  // namespace

FullDisk::FullDisk(std::filesystem::path pathPrefix) {
  auto& c = condition();
  {
    std::lock_guard lock(c.mutex);
    // SQLite names files by their full path, links resolved
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(pathPrefix, ec);
    c.prefix = (ec ? pathPrefix : canonical).string();
    c.marker.clear();
    c.full = false;
    c.failed = 0;
  }
  sqlite3_initialize();
  realVfs = sqlite3_vfs_find(nullptr);
  layer = *realVfs;
  layer.iVersion = std::min(realVfs->iVersion, 3);
  layer.zName = "orvane-full-disk";
  layer.szOsFile = static_cast<int>(sizeof(File)) + realVfs->szOsFile;
  layer.xOpen = xOpen;
  sqlite3_vfs_register(&layer, 1);
  std::lock_guard lock(c.mutex);
  c.writePrefix.store(&c.writePrefixes.emplace_back(c.prefix));
}

FullDisk::~FullDisk() {
  condition().writePrefix.store(nullptr);
  sqlite3_vfs_register(realVfs, 1);
  sqlite3_vfs_unregister(&layer);
  auto& c = condition();
  std::lock_guard lock(c.mutex);
  c.prefix.clear();
  c.marker.clear();
  c.full = false;
}

void FullDisk::fillAt(std::string marker) {
  auto& c = condition();
  std::lock_guard lock(c.mutex);
  c.marker = std::move(marker);
}

void FullDisk::fill() {
  auto& c = condition();
  std::lock_guard lock(c.mutex);
  c.full = true;
}

int FullDisk::failedWrites() const { return condition().failed.load(); }

}  // namespace platform::testing

// A write into a watched file fails as on a full disk once it carries the marker (any write once
// the disk is full), before any of it is written: a whole-file write leaves the old file as it was.
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
  using namespace platform::testing;
  auto& c = condition();
  const std::string* prefix = c.writePrefix.load();
  if (prefix && watchedDescriptor(fd, *prefix) && carriesMarker(data, size)) {
    c.failed.fetch_add(1);
    errno = ENOSPC;
    return -1;
  }
  return __real_write(fd, data, size);
}
