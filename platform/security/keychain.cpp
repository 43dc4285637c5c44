#include "platform/security/keychain.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/console.h"
#include "platform/foundation/files.h"
#include "platform/foundation/process.h"
#include "platform/security/keychain_attributes.h"
#include "platform/security/keychain_files.h"

namespace platform {
namespace {

using namespace keychain_detail;

struct Item {
  std::int64_t id = 0;
  Bytes ref;
  Blob service, account, generic;
  std::string accessGroup, accessible;
  bool synchronizable = false;
  Bytes data;
};

PlistValue blobValue(const Blob& b) {
  return b.kind == Kind::Text ? PlistValue(toString(b.bytes)) : PlistValue(b.bytes);
}

PlistValue::Dictionary attributesOf(const Item& item) {
  PlistValue::Dictionary d{{kSecClass, PlistValue(kSecClassGenericPassword)},
                           {kSecAttrAccessible, PlistValue(item.accessible)},
                           {kSecAttrSynchronizable, PlistValue(item.synchronizable)}};
  if (item.service.kind != Kind::Absent) d[kSecAttrService] = blobValue(item.service);
  if (item.account.kind != Kind::Absent) d[kSecAttrAccount] = blobValue(item.account);
  if (item.generic.kind != Kind::Absent) d[kSecAttrGeneric] = blobValue(item.generic);
  if (!item.accessGroup.empty()) d[kSecAttrAccessGroup] = PlistValue(item.accessGroup);
  return d;
}

std::optional<PlistValue> resultFor(const Item& item, const Request& r) {
  const int asked = int{r.returnData} + int{r.returnAttributes} + int{r.returnRef};
  if (asked == 0) return std::nullopt;
  if (asked == 1 && r.returnData) return PlistValue(item.data);
  if (asked == 1 && r.returnRef) return PlistValue(item.ref);
  PlistValue::Dictionary d = r.returnAttributes ? attributesOf(item) : PlistValue::Dictionary{};
  if (r.returnData) d[kSecValueData] = PlistValue(item.data);
  if (r.returnRef) d[kSecValuePersistentRef] = PlistValue(item.ref);
  return PlistValue(std::move(d));
}

using Param = std::variant<Bytes, std::string, std::int64_t>;

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return rc_ == SQLITE_OK; }

  // False when a parameter cannot be bound.
  bool bind(const std::vector<Param>& params) {
    int i = 0;
    for (const auto& p : params) {
      ++i;
      int rc = SQLITE_OK;
      if (auto b = std::get_if<Bytes>(&p)) {
        // a null pointer would bind NULL, not an empty blob
        const void* bytes = b->empty() ? static_cast<const void*>("") : b->data();
        rc = sqlite3_bind_blob64(stmt_, i, bytes, b->size(), SQLITE_TRANSIENT);
      } else if (auto s = std::get_if<std::string>(&p)) {
        rc = sqlite3_bind_text64(stmt_, i, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        rc = sqlite3_bind_int64(stmt_, i, std::get<std::int64_t>(p));
      }
      if (rc != SQLITE_OK) return false;
    }
    return true;
  }

  int step() { return sqlite3_step(stmt_); }

  Bytes blob(int column) const {
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    auto n = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
    return p ? Bytes(p, p + n) : Bytes();
  }
  std::string text(int column) const {
    auto* p = sqlite3_column_text(stmt_, column);
    auto n = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

constexpr const char* kItemColumns =
    "id, persistent_ref, service, service_kind, account, account_kind, generic, generic_kind, access_group, "
    "accessible, synchronizable, data";

Kind kindFrom(std::int64_t v) {
  return v == static_cast<std::int64_t>(Kind::Text)   ? Kind::Text
         : v == static_cast<std::int64_t>(Kind::Data) ? Kind::Data
                                                      : Kind::Absent;
}

Item readItem(const Statement& s) {
  Item item;
  item.id = s.integer(0);
  item.ref = s.blob(1);
  item.service = Blob{s.blob(2), kindFrom(s.integer(3))};
  item.account = Blob{s.blob(4), kindFrom(s.integer(5))};
  item.generic = Blob{s.blob(6), kindFrom(s.integer(7))};
  item.accessGroup = s.text(8);
  item.accessible = s.text(9);
  item.synchronizable = s.integer(10) != 0;
  item.data = s.blob(11);
  return item;
}

std::int64_t kindValue(const Blob& b) { return static_cast<std::int64_t>(b.kind); }

// " WHERE ..." selecting the items a query matches.
std::string matchClause(const Request& q, std::vector<Param>& params) {
  std::string sql = " WHERE item_class = ?";
  params.emplace_back(std::string(kSecClassGenericPassword));
  auto blobColumn = [&](const std::optional<Blob>& b, const char* column) {
    if (!b) return;
    sql += std::string(" AND ") + column + " = ?";
    params.emplace_back(b->bytes);
  };
  blobColumn(q.service, "service");
  blobColumn(q.account, "account");
  blobColumn(q.generic, "generic");
  if (q.accessGroup) {
    sql += " AND access_group = ?";
    params.emplace_back(*q.accessGroup);
  }
  if (q.accessible) {
    sql += " AND accessible = ?";
    params.emplace_back(*q.accessible);
  }
  const Sync sync = q.sync.value_or(Sync::No);
  if (sync != Sync::Any) sql += sync == Sync::Yes ? " AND synchronizable = 1" : " AND synchronizable = 0";
  return sql;
}

// Whether this process may write the database file and make a journal beside it.
bool mayWrite(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (!name || !*name) return false;
  const std::filesystem::path file(name);
  return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 &&
         ::faccessat(AT_FDCWD, file.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Only this user may read the items: a new file is made 0600 (SQLite gives its journals the file's
// mode) and an existing one loses what group and others may do. Whatever stands in the way of a
// file is left for the open to judge.
void protect(const FileAt& file) {
  const int fd =
      ::openat(file.folder->descriptor(), file.name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
  ::close(fd);
}

// Why the file is there but cannot be opened for reading (permission, an I/O error), or none.
std::optional<std::string> cannotRead(const FileAt& file) {
  const int fd = ::openat(file.folder->descriptor(), file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return std::nullopt;
  return std::string(std::strerror(errno));
}

// Whether `path`, its last name not followed, is the folder held open as `folder`.
bool heldAt(int folder, const std::filesystem::path& path) {
  struct stat held {}, named {};
  return ::fstat(folder, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Whether a result code shows the file itself is damaged, rather than a full disk, a lock held
// elsewhere or a file this process may not write. While opening, an error or running out of
// memory on our own fixed statements also comes from the file.
bool showsDamage(sqlite3* db, int rc, bool opening) {
  if (rc == SQLITE_IOERR_SHORT_READ) return true;
  if (rc == SQLITE_READONLY_DBMOVED) return false;  // replaced under us, not damaged
  if (rc == SQLITE_READONLY_DIRECTORY) return false;  // a folder that takes no journal
  switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return true;
    case SQLITE_READONLY:
      // A file we may write that still refuses writes says so by its own header (a write version
      // SQLite does not know makes it open read-only); one we may not write is merely unavailable.
      return mayWrite(db);
    case SQLITE_ERROR:
    case SQLITE_NOMEM:
    case SQLITE_RANGE:
      return opening;
    default:
      return false;
  }
}

// What SQLite says of the connection's last failure, and after it, when the system refused a file
// call on the way (a write at the file-size limit, a full disk), the system's reason as the
// device's other files give theirs: "disk I/O error: File too large".
std::string sqliteFailure(sqlite3* db) {
  std::string why = sqlite3_errmsg(db);
  const int code = sqlite3_extended_errcode(db) & 0xff;
  if (code != SQLITE_IOERR && code != SQLITE_FULL && code != SQLITE_CANTOPEN) return why;
  if (const int error = firstSystemError(); error != 0) why += std::string(": ") + std::strerror(error);
  return why;
}

// What the database answered to this thread's last operation that met errSecIO.
thread_local std::string lastIOFailure;

class KeychainStore {
 public:
  explicit KeychainStore(FileAt file) : file_(std::move(file)) { start(); }
  ~KeychainStore() {
    if (db_) sqlite3_close_v2(db_);
  }
  KeychainStore(const KeychainStore&) = delete;
  KeychainStore& operator=(const KeychainStore&) = delete;

  OSStatus add(const Request& r, std::optional<PlistValue>* result) {
    return guarded(Access::write, errSecIO, [&] { return addLocked(r, result); });
  }
  OSStatus copyMatching(const Request& q, std::optional<PlistValue>* result) {
    return guarded(Access::read, errSecIO, [&] { return copyMatchingLocked(q, result); });
  }
  OSStatus update(const Request& q, const Request& c) {
    return guarded(Access::write, errSecIO, [&] { return updateLocked(q, c); });
  }
  OSStatus remove(const Request& q) {
    return guarded(Access::write, errSecIO, [&] { return removeLocked(q); });
  }
  std::optional<Item> itemByRef(const Bytes& ref) {
    return guarded(Access::read, std::optional<Item>(), [&] { return itemWhere(" WHERE persistent_ref = ?", {ref}); });
  }

 private:
  enum class Access { read, write };

  // Runs one operation under the lock. When it meets a damaged file, the file is set aside, a
  // fresh keychain starts and the operation runs once more on it. Before a write, another name
  // for the file, or another file under its name, counts as damage: SQLite would write into a
  // file someone else sees.
  template <class Result, class Body>
  Result guarded(Access access, Result unavailable, Body body) {
    std::lock_guard lock(mutex_);
    forgetSystemError();
    if (!db_) {
      lastIOFailure = "the keychain is unavailable" + (unavailable_.empty() ? "" : " (" + unavailable_ + ")");
      return unavailable;
    }
    damage_.reset();
    if (access == Access::write) damage_ = notItsOwn();
    Result result = damage_ ? unavailable : body();
    if (!damage_) return result;
    const std::string reason = *damage_;
    damage_.reset();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if (!startAfresh(reason)) {
      lastIOFailure = "the keychain is damaged (" + reason + ") and cannot be replaced" +
                      (unavailable_.empty() ? "" : " (" + unavailable_ + ")");
      return unavailable;
    }
    retrying_ = true;
    result = body();
    retrying_ = false;
    return result;
  }

  // Why the file under the keychain's name is no longer the keychain's alone, or none. A name
  // that is gone is left to SQLite, which refuses to write a moved file.
  std::optional<std::string> notItsOwn() const {
    struct stat st {};
    if (::fstatat(file_.folder->descriptor(), file_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (st.st_dev != opened_.first || st.st_ino != opened_.second) return "another file took its place";
    if (st.st_nlink > 1) return "it has more than one hard link";
    return std::nullopt;
  }

  OSStatus addLocked(const Request& r, std::optional<PlistValue>* result) {
    Bytes ref(16);
    sqlite3_randomness(static_cast<int>(ref.size()), ref.data());
    const Blob none;
    Statement s(db_,
                "INSERT INTO items (persistent_ref, item_class, service, service_kind, account, account_kind, generic, "
                "generic_kind, access_group, accessible, synchronizable, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const Blob& service = r.service ? *r.service : none;
    const Blob& account = r.account ? *r.account : none;
    const Blob& generic = r.generic ? *r.generic : none;
    std::vector<Param> params{ref,
                              std::string(kSecClassGenericPassword),
                              service.bytes,
                              kindValue(service),
                              account.bytes,
                              kindValue(account),
                              generic.bytes,
                              kindValue(generic),
                              r.accessGroup.value_or(std::string()),
                              r.accessible.value_or(std::string(kSecAttrAccessibleWhenUnlocked)),
                              std::int64_t{r.sync == Sync::Yes},
                              r.value.value_or(Bytes())};
    if (!s.prepared() || !s.bind(params)) return failed("add");
    const int rc = s.step();
    if (rc == SQLITE_CONSTRAINT_UNIQUE) return errSecDuplicateItem;
    if (rc != SQLITE_DONE) return failed("add");
    if (result) {
      auto item = itemWhere(" WHERE id = ?", {std::int64_t{sqlite3_last_insert_rowid(db_)}});
      if (!item) return failed("add");
      *result = resultFor(*item, r);
    }
    return errSecSuccess;
  }

  OSStatus copyMatchingLocked(const Request& q, std::optional<PlistValue>* result) {
    std::vector<Param> params;
    const std::string where = matchClause(q, params) + " ORDER BY id LIMIT 1";
    OSStatus status = errSecSuccess;
    auto item = itemWhere(where, params, &status);
    if (status != errSecSuccess) return status;
    if (!item) return errSecItemNotFound;
    if (result) *result = resultFor(*item, q);
    return errSecSuccess;
  }

  OSStatus updateLocked(const Request& q, const Request& c) {
    std::vector<Param> params;
    std::string sets;
    auto set = [&](const char* column, Param value) {
      sets += sets.empty() ? " SET " : ", ";
      sets += std::string(column) + " = ?";
      params.push_back(std::move(value));
    };
    auto setBlob = [&](const std::optional<Blob>& b, const char* column, const char* kindColumn) {
      if (!b) return;
      set(column, b->bytes);
      set(kindColumn, kindValue(*b));
    };
    setBlob(c.service, "service", "service_kind");
    setBlob(c.account, "account", "account_kind");
    setBlob(c.generic, "generic", "generic_kind");
    if (c.accessGroup) set("access_group", *c.accessGroup);
    if (c.accessible) set("accessible", *c.accessible);
    if (c.sync) set("synchronizable", std::int64_t{*c.sync == Sync::Yes});
    if (c.value) set("data", *c.value);
    const std::string where = matchClause(q, params);
    if (sets.empty()) {
      OSStatus status = errSecSuccess;
      auto item = itemWhere(where + " LIMIT 1", params, &status);
      return status != errSecSuccess ? status : item ? errSecSuccess : errSecItemNotFound;
    }
    // one statement: a collision on any row leaves every row as it was
    Statement s(db_, "UPDATE items" + sets + where);
    if (!s.prepared() || !s.bind(params)) return failed("update");
    const int rc = s.step();
    if (rc == SQLITE_CONSTRAINT_UNIQUE) return errSecDuplicateItem;
    if (rc != SQLITE_DONE) return failed("update");
    return sqlite3_changes(db_) > 0 ? errSecSuccess : errSecItemNotFound;
  }

  OSStatus removeLocked(const Request& q) {
    std::vector<Param> params;
    Statement s(db_, "DELETE FROM items" + matchClause(q, params));
    if (!s.prepared() || !s.bind(params)) return failed("delete");
    if (s.step() != SQLITE_DONE) return failed("delete");
    return sqlite3_changes(db_) > 0 ? errSecSuccess : errSecItemNotFound;
  }

  enum class Outcome { Ready, Damaged, Failed };
  struct Opened {
    Outcome outcome;
    std::string reason;
  };

  void start() {
    auto opened = open();
    if (opened.outcome == Outcome::Damaged) {
      startAfresh(opened.reason);
    } else if (opened.outcome == Outcome::Failed) {
      if (auto reason = cannotRead(file_)) {
        // the items are still in there: the file stays as it is and the process does not go on
        Process::current().reportUnusableDeviceFile(unreadableLine(file_.path(), *reason));
        return;
      }
      unavailable_ = opened.reason;
      console("Keychain: cannot open " + file_.path().string() + " (" + opened.reason + "); the keychain is unavailable");
    }
  }

  // Keeps the damaged file aside and starts an empty keychain; one console line either way.
  bool startAfresh(const std::string& reason) {
    if (!keepAside(file_, "Keychain", reason, "started an empty keychain")) return false;
    auto fresh = open();
    if (fresh.outcome != Outcome::Ready) {
      unavailable_ = fresh.reason;
      console("Keychain: a new keychain cannot be made at " + file_.path().string() + " (" + fresh.reason +
              "); the keychain is unavailable");
      return false;
    }
    return true;
  }

  Opened open() {
    forgetSystemError();
    protect(file_);
    struct stat st {};
    const int folder = file_.folder->descriptor();
    // another name would see the items, and SQLite would write through it
    if (::fstatat(folder, file_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
      return {Outcome::Damaged, "it has more than one hard link"};
    sqlite3* db = nullptr;
    // SQLite takes a name, not a folder's descriptor, and refuses a link anywhere in it: it is
    // given where the held folder is now (the device directory may be a link the user chose)
    std::error_code ec;
    auto where = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder), ec);
    if (ec || !where.is_absolute()) where = std::filesystem::canonical(file_.folder->path(), ec);
    // a removed folder reads back as "PATH (deleted)", a name anyone may make
    if (ec || !heldAt(folder, where)) return {Outcome::Failed, "its folder was removed or replaced"};
    const auto name = where / file_.name;
    const int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                                   notingFileLayer());
    if (rc != SQLITE_OK) {
      std::string why = db ? sqliteFailure(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      // something other than a file in the way (a directory, a link) is moved aside like a damaged file
      const bool there = ::fstatat(folder, file_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      const bool inTheWay = there && !S_ISREG(st.st_mode);
      if (there && S_ISLNK(st.st_mode)) why = "it is a symbolic link";
      return {inTheWay ? Outcome::Damaged : Outcome::Failed, why};
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);  // bounded: a stuck lock gives an error, not a hang
    auto checked = prepareSchema(db);
    if (checked.outcome == Outcome::Ready && ::fstatat(folder, file_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      checked = {Outcome::Failed, std::strerror(errno)};
    if (checked.outcome == Outcome::Ready) {
      db_ = db;
      opened_ = {st.st_dev, st.st_ino};
    } else {
      sqlite3_close_v2(db);
    }
    return checked;
  }

  static Opened prepareSchema(sqlite3* db) {
    auto sqlFailure = [db](int rc) {
      return Opened{showsDamage(db, rc, true) ? Outcome::Damaged : Outcome::Failed, sqliteFailure(db)};
    };
    {
      // the full check: it also compares every index with its table
      Statement check(db, "PRAGMA integrity_check(1)");
      if (!check.prepared()) return sqlFailure(sqlite3_errcode(db));
      const int rc = check.step();
      if (rc != SQLITE_ROW) return sqlFailure(rc);
      if (check.text(0) != "ok") return {Outcome::Damaged, "integrity check: " + check.text(0)};
    }
    // read without a write: a keychain on a full disk can still be read
    auto version = schemaVersion(db);
    if (!version) return sqlFailure(sqlite3_extended_errcode(db));
    if (*version == 0) {
      if (auto made = makeSchema(db); made.outcome != Outcome::Ready) return made;
    } else if (*version != 1) {
      return {Outcome::Damaged, "not a keychain database"};
    } else if (sqlite3_db_readonly(db, "main") == 1 || !mayWrite(db)) {
      // a file that takes no writes shows here, not at the first save; one we may write that still
      // refuses writes says so by its own header (a write version SQLite does not know)
      return {mayWrite(db) ? Outcome::Damaged : Outcome::Failed, sqlite3_errstr(SQLITE_READONLY)};
    }
    Statement probe(db, std::string("SELECT ") + kItemColumns + ", item_class FROM items LIMIT 0");
    if (!probe.prepared()) return {Outcome::Damaged, std::string("not a keychain database: ") + sqlite3_errmsg(db)};
    return {Outcome::Ready, ""};
  }

  // The schema's version: 0 for an empty file, -1 for tables of no known version; none when the
  // file cannot be read.
  static std::optional<std::int64_t> schemaVersion(sqlite3* db) {
    Statement s(db, "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)");
    if (!s.prepared() || s.step() != SQLITE_ROW) return std::nullopt;
    const std::int64_t version = s.integer(0), tables = s.integer(1);
    return version == 0 && tables > 0 ? -1 : version;
  }

  // The look and the set-up in one write transaction: another process may be making the table.
  static Opened makeSchema(sqlite3* db) {
    auto exec = [db](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
    auto failure = [db](int rc) {
      Opened f{showsDamage(db, rc, true) ? Outcome::Damaged : Outcome::Failed, sqliteFailure(db)};
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return f;
    };
    if (int rc = exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) return failure(rc);
    const auto version = schemaVersion(db);
    if (!version) return failure(sqlite3_extended_errcode(db));
    if (*version == 0) {
      const int rc = exec(
          "CREATE TABLE items ("
          " id INTEGER PRIMARY KEY,"
          " persistent_ref BLOB NOT NULL UNIQUE,"
          " item_class TEXT NOT NULL,"
          " service BLOB NOT NULL, service_kind INTEGER NOT NULL,"
          " account BLOB NOT NULL, account_kind INTEGER NOT NULL,"
          " generic BLOB NOT NULL, generic_kind INTEGER NOT NULL,"
          " access_group TEXT NOT NULL,"
          " accessible TEXT NOT NULL,"
          " synchronizable INTEGER NOT NULL,"
          " data BLOB NOT NULL,"
          " UNIQUE (item_class, service, account, generic, access_group, accessible,"
          "         synchronizable));"
          "PRAGMA user_version = 1;");
      if (rc != SQLITE_OK) return failure(rc);
    } else if (*version != 1) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return {Outcome::Damaged, "not a keychain database"};
    }
    if (int rc = exec("COMMIT"); rc != SQLITE_OK) return failure(rc);
    return {Outcome::Ready, ""};
  }

  // The first item the clause selects; none when none does or the look-up fails, the failure then
  // in `status` when given.
  std::optional<Item> itemWhere(const std::string& where, const std::vector<Param>& params,
                                OSStatus* status = nullptr) {
    Statement s(db_, std::string("SELECT ") + kItemColumns + " FROM items" + where);
    int rc = SQLITE_ERROR;
    if (s.prepared() && s.bind(params)) rc = s.step();
    if (rc == SQLITE_ROW) return readItem(s);
    if (rc != SQLITE_DONE) {
      OSStatus st = failed("lookup");
      if (status) *status = st;
    }
    return std::nullopt;
  }

  OSStatus failed(const char* operation) {
    lastIOFailure = sqliteFailure(db_);
    if (!retrying_ && showsDamage(db_, sqlite3_extended_errcode(db_), false)) {
      damage_ = std::string(operation) + ": " + lastIOFailure;
      return errSecIO;
    }
    console(std::string("Keychain: ") + operation + " failed: " + lastIOFailure);
    return errSecIO;
  }

  const FileAt file_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  std::pair<dev_t, ino_t> opened_{};  // the file db_ was opened on
  std::optional<std::string> damage_;  // what the current operation met, when the file is damaged
  std::string unavailable_;  // why no keychain could be opened, when none could
  bool retrying_ = false;
};

std::shared_ptr<KeychainStore> store() {
  return Process::current().shared<KeychainStore>(
      [] { return std::make_shared<KeychainStore>(Process::current().device().keychainFile()); });
}

}  // namespace

OSStatus SecItemAdd(const PlistValue::Dictionary& attributes, std::optional<PlistValue>* result) {
  if (result) result->reset();
  Request r;
  if (OSStatus s = parse(attributes, Role::Add, r)) return s;
  return store()->add(r, result);
}

OSStatus SecItemCopyMatching(const PlistValue::Dictionary& query, std::optional<PlistValue>* result) {
  if (result) result->reset();
  Request q;
  if (OSStatus s = parse(query, Role::Search, q)) return s;
  return store()->copyMatching(q, result);
}

OSStatus SecItemUpdate(const PlistValue::Dictionary& query, const PlistValue::Dictionary& attributesToUpdate) {
  Request q, c;
  if (OSStatus s = parse(query, Role::Query, q)) return s;
  if (OSStatus s = parse(attributesToUpdate, Role::Change, c)) return s;
  return store()->update(q, c);
}

OSStatus SecItemDelete(const PlistValue::Dictionary& query) {
  Request q;
  if (OSStatus s = parse(query, Role::Query, q)) return s;
  return store()->remove(q);
}

std::string SecCopyErrorMessageString(OSStatus status) {
  switch (status) {
    case errSecSuccess: return "no error";
    case errSecIO: return "the keychain could not be read or written: " + lastIOFailure;
    case errSecParam: return "one or more parameters passed to the keychain are not valid";
    case errSecDuplicateItem: return "the item already exists in the keychain";
    case errSecItemNotFound: return "the item could not be found in the keychain";
    default: return "keychain status " + std::to_string(status);
  }
}

std::optional<PlistValue::Dictionary> SecItemResolvePersistentRef(const Bytes& persistentRef) {
  auto item = store()->itemByRef(persistentRef);
  if (!item) return std::nullopt;
  auto d = attributesOf(*item);
  d[kSecValueData] = PlistValue(item->data);
  return d;
}

}  // namespace platform
