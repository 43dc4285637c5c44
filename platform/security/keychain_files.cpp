#include "platform/security/keychain_files.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace platform::keychain_detail {
namespace {

thread_local int firstError = 0;

// Whether a result code is the system's refusal, its errno worth keeping. A short read is a file
// shorter than its header says (damage, not the system); running out of memory is not the disk's.
bool systemRefusal(int rc) {
  if (rc == SQLITE_IOERR_SHORT_READ || rc == SQLITE_IOERR_NOMEM) return false;
  const int code = rc & 0xff;
  return code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN;
}

// Runs one call of the layer underneath: errno is cleared first, so a layer that fails without
// the system (a test's full disk) leaves nothing behind.
template <class Call>
int noting(Call call) {
  errno = 0;
  const int rc = call();
  if (const int error = errno; systemRefusal(rc) && error != 0 && firstError == 0) firstError = error;
  return rc;
}

// The default layer as it is when it is asked: a test may put one of its own in front for a while.
sqlite3_vfs* underneath() { return sqlite3_vfs_find(nullptr); }

// A file of this layer: the one underneath is allocated apart, its size known only at its open.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

template <auto Method, class... Args>
int forward(sqlite3_file* f, Args... args) {
  auto* real = realOf(f);
  return noting([&] { return (real->pMethods->*Method)(real, args...); });
}
template <auto Method, class... Args>
int forwardPlain(sqlite3_file* f, Args... args) {
  auto* real = realOf(f);
  return (real->pMethods->*Method)(real, args...);
}
void shmBarrier(sqlite3_file* f) {
  auto* real = realOf(f);
  real->pMethods->xShmBarrier(real);
}
int closeFile(sqlite3_file* f) {
  auto* real = realOf(f);
  const int rc = real->pMethods ? noting([&] { return real->pMethods->xClose(real); }) : SQLITE_OK;
  sqlite3_free(real);
  return rc;
}

using M = sqlite3_io_methods;
// The same methods at each version: a file offers what the one underneath offers (a database in
// WAL mode needs shared memory), no more.
constexpr sqlite3_io_methods methodsAt(int version) {
  return {version,
          closeFile,
          forward<&M::xRead>,
          forward<&M::xWrite>,
          forward<&M::xTruncate>,
          forward<&M::xSync>,
          forward<&M::xFileSize>,
          forward<&M::xLock>,
          forward<&M::xUnlock>,
          forward<&M::xCheckReservedLock>,
          forward<&M::xFileControl>,
          forwardPlain<&M::xSectorSize>,
          forwardPlain<&M::xDeviceCharacteristics>,
          forward<&M::xShmMap>,
          forward<&M::xShmLock>,
          shmBarrier,
          forward<&M::xShmUnmap>,
          forward<&M::xFetch>,
          forward<&M::xUnfetch>};
}
const sqlite3_io_methods kMethods[] = {methodsAt(1), methodsAt(2), methodsAt(3)};

int openFile(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  auto* file = reinterpret_cast<File*>(f);
  file->base.pMethods = nullptr;
  sqlite3_vfs* vfs = underneath();
  file->real = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  if (!file->real) return SQLITE_NOMEM;
  std::memset(file->real, 0, static_cast<std::size_t>(vfs->szOsFile));
  const int rc = noting([&] { return vfs->xOpen(vfs, name, file->real, flags, outFlags); });
  if (const auto* methods = file->real->pMethods) {
    // after a failed open too: SQLite then closes what the layer underneath left behind
    const int version = methods->iVersion < 1 ? 1 : methods->iVersion > 3 ? 3 : methods->iVersion;
    file->base.pMethods = &kMethods[version - 1];
  } else {
    sqlite3_free(file->real);
    file->real = nullptr;
  }
  return rc;
}

int deleteFile(sqlite3_vfs*, const char* name, int syncDir) {
  return noting([&] { return underneath()->xDelete(underneath(), name, syncDir); });
}
int accessFile(sqlite3_vfs*, const char* name, int flags, int* result) {
  return noting([&] { return underneath()->xAccess(underneath(), name, flags, result); });
}
int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return noting([&] { return underneath()->xFullPathname(underneath(), name, size, out); });
}
void* dlOpen(sqlite3_vfs*, const char* name) { return underneath()->xDlOpen(underneath(), name); }
void dlError(sqlite3_vfs*, int size, char* out) { underneath()->xDlError(underneath(), size, out); }
void (*dlSym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return underneath()->xDlSym(underneath(), library, symbol);
}
void dlClose(sqlite3_vfs*, void* library) { underneath()->xDlClose(underneath(), library); }
int randomness(sqlite3_vfs*, int size, char* out) { return underneath()->xRandomness(underneath(), size, out); }
int sleepFor(sqlite3_vfs*, int microseconds) { return underneath()->xSleep(underneath(), microseconds); }
int currentTime(sqlite3_vfs*, double* now) { return underneath()->xCurrentTime(underneath(), now); }
int lastError(sqlite3_vfs*, int size, char* out) { return underneath()->xGetLastError(underneath(), size, out); }
int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  sqlite3_vfs* vfs = underneath();
  if (vfs->iVersion >= 2 && vfs->xCurrentTimeInt64) return vfs->xCurrentTimeInt64(vfs, now);
  double days = 0;
  const int rc = vfs->xCurrentTime(vfs, &days);
  *now = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

sqlite3_vfs* makeLayer() {
  sqlite3_initialize();
  static sqlite3_vfs layer{};
  const sqlite3_vfs* vfs = underneath();
  layer.iVersion = 2;
  layer.szOsFile = static_cast<int>(sizeof(File));
  layer.mxPathname = vfs->mxPathname;
  layer.zName = "orvane-keychain";
  layer.xOpen = openFile;
  layer.xDelete = deleteFile;
  layer.xAccess = accessFile;
  layer.xFullPathname = fullPathname;
  layer.xDlOpen = dlOpen;
  layer.xDlError = dlError;
  layer.xDlSym = dlSym;
  layer.xDlClose = dlClose;
  layer.xRandomness = randomness;
  layer.xSleep = sleepFor;
  layer.xCurrentTime = currentTime;
  layer.xGetLastError = lastError;
  layer.xCurrentTimeInt64 = currentTimeInt64;
  sqlite3_vfs_register(&layer, 0);
  return &layer;
}

}  // namespace

const char* notingFileLayer() {
  static const sqlite3_vfs* layer = makeLayer();
  return layer->zName;
}

void forgetSystemError() { firstError = 0; }

int firstSystemError() { return firstError; }

}  // namespace platform::keychain_detail
