/*
 * Tests the keychain's SecItem functions against a sandboxed device whose process can be ended,
 * launched and relaunched. The helpers build query dictionaries the way the pre-shared-key store
 * does, and most steps are followed by a relaunch, so each result must come from the keychain file
 * rather than from process memory. The first tests cover item identity, return shapes, persistent
 * references, updates and parameter errors. The later tests change the SQLite file directly
 * through its bytes, header, index, permissions, free space, file-size limit, links or folder.
 * They then check the status, the console lines, the ".damaged" copy kept aside, and whether the
 * original bytes are left alone.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/security/keychain.h"
#include "platform/testing/child.h"
#include "platform/testing/full_disk.h"
#include "platform/testing/sandbox.h"
#include "platform/testing/unprivileged.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using Dict = PlistValue::Dictionary;

// Copies `d` (taken by value, so the caller's dictionary is untouched) and sets each key of
// `extra`, replacing any key already there. For example, with(pskItem("k"), {{kSecAttrService,
// "vpn"}}) keeps class, account, generic attribute and accessibility, and changes only the service
// from "VPN" to "vpn".
Dict with(Dict d, const Dict& extra) {
  for (const auto& [k, v] : extra) d[k] = v;
  return d;
}

// The dictionary the pre-shared-key store builds: byte account and generic attribute.
Dict pskItem(const std::string& name) {
  // Account and generic attribute both hold the name as bytes, while the service is text. The
  // dictionary has no value and no match limit, so it serves as the identity for deletes, updates
  // and queries.
  return {{kSecClass, PlistValue(kSecClassGenericPassword)},
          {kSecAttrGeneric, PlistValue(toBytes(name))},
          {kSecAttrAccount, PlistValue(toBytes(name))},
          {kSecAttrService, PlistValue("VPN")},
          {kSecAttrAccessible, PlistValue(kSecAttrAccessibleAlwaysThisDeviceOnly)}};
}
// Also passed to delete by save(); the "a delete carrying another value" case shows that the value
// it carries does not narrow the match.
Dict pskSave(const std::string& name, const std::string& value) {
  return with(pskItem(name), {{kSecValueData, PlistValue(toBytes(value))}});
}
// Asks for the persistent reference, not the data, so load() yields a reference to the item and
// never the secret itself.
Dict pskLoad(const std::string& name) {
  return with(pskItem(name), {{kSecMatchLimit, PlistValue(kSecMatchLimitOne)}, {kSecReturnPersistentRef, PlistValue(true)}});
}
// Turns any query into a single-match lookup returning `what`, for example kSecReturnData or
// kSecReturnAttributes.
Dict returning(const Dict& query, const char* what) {
  return with(query, {{kSecMatchLimit, PlistValue(kSecMatchLimitOne)}, {what, PlistValue(true)}});
}

// Delete, then add the same dictionary, as the pre-shared-key store saves.
void save(const std::string& name, const std::string& value) {
  // The delete's status is ignored because on a first save there is nothing to delete. Deleting
  // first makes a second save replace the item rather than fail as a duplicate. ASSERT_EQ here
  // ends only this helper, not the calling test.
  SecItemDelete(pskSave(name, value));
  ASSERT_EQ(SecItemAdd(pskSave(name, value), nullptr), errSecSuccess);
}

// Gives the item's persistent reference bytes, or nullopt when nothing matches or the result is
// not data.
std::optional<Bytes> load(const std::string& name) {
  std::optional<PlistValue> result;
  if (SecItemCopyMatching(pskLoad(name), &result) != errSecSuccess || !result || !result->asData()) return std::nullopt;
  return *result->asData();
}

// Gives the item's stored data; an item saved with an empty value yields empty bytes, not nullopt.
std::optional<Bytes> valueOf(const Dict& query) {
  std::optional<PlistValue> result;
  if (SecItemCopyMatching(returning(query, kSecReturnData), &result) != errSecSuccess || !result) return std::nullopt;
  return *result->asData();
}

// Picks which SecItem call a Step makes; a Step pairs that call's dictionary with the status it
// must return.
enum class Op { Add, Delete, Copy };
struct Step {
  Op op;
  Dict dict;
  OSStatus expected;
};

// Each case runs in its own Sandbox, so no item carries over from one case to the next.
TEST(Keychain, IdentityMatchingAndPersistence) {
  // The service and account are given as text here; sameAsBytes gives the same characters as data,
  // to show the two are one attribute.
  const Dict appItem{{kSecClass, PlistValue(kSecClassGenericPassword)},
                     {kSecAttrService, PlistValue("svc")},
                     {kSecAttrAccount, PlistValue("index")}};
  const Dict sameAsBytes{{kSecClass, PlistValue(kSecClassGenericPassword)},
                         {kSecAttrService, PlistValue(toBytes("svc"))},
                         {kSecAttrAccount, PlistValue(toBytes("index"))}};
  // The pre-shared-key item marked synchronisable; anySync matches the same identity whether
  // synchronised or not.
  const Dict synced = with(pskSave("k", "v"), {{kSecAttrSynchronizable, PlistValue(true)}});
  const Dict anySync = with(pskItem("k"), {{kSecAttrSynchronizable, PlistValue(kSecAttrSynchronizableAny)}});
  // Only the class, so it matches every generic password in the keychain.
  const Dict onlyClass{{kSecClass, PlistValue(kSecClassGenericPassword)}};

  // Each case is a named list of steps with the status each must give; a relaunch comes between
  // steps.
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"a never-saved item is not found",
       {{Op::Copy, pskLoad("pskSharedKey"), errSecItemNotFound}, {Op::Delete, pskItem("pskSharedKey"), errSecItemNotFound}}},
      {"an added item is found after a relaunch",
       {{Op::Add, pskSave("pskSharedKey", "k1"), errSecSuccess}, {Op::Copy, pskLoad("pskSharedKey"), errSecSuccess}}},
      {"the same identity twice is a duplicate whatever the value",
       {{Op::Add, pskSave("pskSharedKey", "k1"), errSecSuccess},
        {Op::Add, pskSave("pskSharedKey", "k2"), errSecDuplicateItem}}},
      {"a delete carrying another value still removes the item",
       {{Op::Add, pskSave("pskSharedKey", "k1"), errSecSuccess},
        {Op::Delete, pskSave("pskSharedKey", "other"), errSecSuccess},
        {Op::Copy, pskLoad("pskSharedKey"), errSecItemNotFound},
        {Op::Add, pskSave("pskSharedKey", "k2"), errSecSuccess}}},
      {"byte accounts are case-sensitive",
       {{Op::Add, pskSave("pskSharedKey", "k1"), errSecSuccess},
        {Op::Copy, with(pskLoad("pskSharedKey"), {{kSecAttrAccount, PlistValue(toBytes("pskSharedkey"))}}),
         errSecItemNotFound},
        {Op::Add, with(pskSave("pskSharedKey", "k1"), {{kSecAttrAccount, PlistValue(toBytes("PSKSHAREDKEY"))}}),
         errSecSuccess}}},
      {"two key names holding the same value are separate items",
       {{Op::Add, pskSave("pskSharedKey", "same"), errSecSuccess},
        {Op::Add, pskSave("pskPassworkKey", "same"), errSecSuccess},
        {Op::Delete, pskItem("pskSharedKey"), errSecSuccess},
        {Op::Copy, pskLoad("pskPassworkKey"), errSecSuccess},
        {Op::Copy, pskLoad("pskSharedKey"), errSecItemNotFound}}},
      {"service, generic attribute, accessibility and access group tell items apart",
       {{Op::Add, pskSave("k", "v"), errSecSuccess},
        {Op::Add, with(pskSave("k", "v"), {{kSecAttrService, PlistValue("vpn")}}), errSecSuccess},
        {Op::Add, with(pskSave("k", "v"), {{kSecAttrGeneric, PlistValue(toBytes("other"))}}), errSecSuccess},
        {Op::Add,
         with(pskSave("k", "v"), {{kSecAttrAccessible, PlistValue(kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly)}}),
         errSecSuccess},
        {Op::Add, with(pskSave("k", "v"), {{kSecAttrAccessGroup, PlistValue("group.a")}}), errSecSuccess},
        {Op::Copy, with(pskLoad("k"), {{kSecAttrGeneric, PlistValue(toBytes("unknown"))}}), errSecItemNotFound},
        {Op::Delete, with(pskItem("k"), {{kSecAttrAccessGroup, PlistValue("group.a")}}), errSecSuccess},
        {Op::Copy, with(pskLoad("k"), {{kSecAttrAccessGroup, PlistValue("group.a")}}), errSecItemNotFound},
        {Op::Copy, pskLoad("k"), errSecSuccess}}},
      {"attributes a query leaves out match anything",
       {{Op::Add, pskSave("pskSharedKey", "a"), errSecSuccess},
        {Op::Add, pskSave("pskPassworkKey", "b"), errSecSuccess},
        {Op::Copy, with(onlyClass, {{kSecAttrService, PlistValue("VPN")}}), errSecSuccess},
        {Op::Delete, onlyClass, errSecSuccess},
        {Op::Copy, pskLoad("pskSharedKey"), errSecItemNotFound},
        {Op::Copy, pskLoad("pskPassworkKey"), errSecItemNotFound}}},
      {"text and data of the same bytes are one attribute",
       {{Op::Add, appItem, errSecSuccess},
        {Op::Copy, sameAsBytes, errSecSuccess},
        {Op::Add, sameAsBytes, errSecDuplicateItem},
        {Op::Delete, sameAsBytes, errSecSuccess},
        {Op::Copy, appItem, errSecItemNotFound}}},
      {"synchronised items are seen only when asked for",
       {{Op::Add, synced, errSecSuccess},
        {Op::Copy, pskLoad("k"), errSecItemNotFound},
        {Op::Copy, with(pskLoad("k"), {{kSecAttrSynchronizable, PlistValue(false)}}), errSecItemNotFound},
        {Op::Copy, with(pskLoad("k"), {{kSecAttrSynchronizable, PlistValue(true)}}), errSecSuccess},
        {Op::Copy, anySync, errSecSuccess},
        {Op::Add, pskSave("k", "v"), errSecSuccess},  // its unsynchronised twin
        {Op::Add, synced, errSecDuplicateItem},
        {Op::Delete, anySync, errSecSuccess},
        {Op::Copy, anySync, errSecItemNotFound}}},
  };

  for (const auto& [name, steps] : cases) {
    Sandbox s;
    for (size_t i = 0; i < steps.size(); ++i) {
      // Relaunching before every step but the first makes each step see only what the previous one
      // wrote to the file.
      if (i > 0) s.relaunch();
      const auto& step = steps[i];
      // Only the status is checked; the copied result is discarded.
      std::optional<PlistValue> result;
      // Adds pass no result pointer, since no step here asks an add to return anything.
      const OSStatus status = step.op == Op::Add      ? SecItemAdd(step.dict, nullptr)
                              : step.op == Op::Delete ? SecItemDelete(step.dict)
                                                      : SecItemCopyMatching(step.dict, &result);
      EXPECT_EQ(status, step.expected) << name << ", step " << i;
    }
    // None of these operations may print to the console; a line there would mean the keychain
    // reacted to something beyond the step's status.
    EXPECT_TRUE(s.consoleLines().empty()) << name;
  }
}

TEST(Keychain, SavingAgainLeavesOneItemWithTheNewValueAndEmptyValuesAreKept) {
  Sandbox s;
  // The second save deletes the first item and adds a new one, so exactly one item holding "b"
  // should remain.
  save("pskSharedKey", "a");
  save("pskSharedKey", "b");
  // An empty value must be stored and read back as empty bytes, not treated as a missing item.
  save("pskPassworkKey", "");
  s.relaunch();
  EXPECT_EQ(valueOf(pskItem("pskSharedKey")), toBytes("b"));
  EXPECT_EQ(valueOf(pskItem("pskPassworkKey")), Bytes{});
  EXPECT_EQ(SecItemDelete(pskItem("pskSharedKey")), errSecSuccess);
  // The second delete finding nothing shows the two saves left one item, not two.
  EXPECT_EQ(SecItemDelete(pskItem("pskSharedKey")), errSecItemNotFound);  // there was only one
  EXPECT_EQ(valueOf(pskItem("pskPassworkKey")), Bytes{});
}

// Walks through the combinations of return keys and checks the shape of each result.
TEST(Keychain, CopyMatchingGivesWhatWasAskedFor) {
  Sandbox s;
  ASSERT_EQ(SecItemAdd(pskSave("pskSharedKey", "secret"), nullptr), errSecSuccess);
  const Dict query = pskItem("pskSharedKey");
  std::optional<PlistValue> result;

  // Data alone comes back as a bare data value, not inside a dictionary.
  ASSERT_EQ(SecItemCopyMatching(returning(query, kSecReturnData), &result), errSecSuccess);
  EXPECT_EQ(result, PlistValue(toBytes("secret")));

  // Attributes come back as a dictionary: every attribute given to the add, in the same text or
  // data kind, plus kSecAttrSynchronizable false, which the add never set. The value is not
  // included.
  ASSERT_EQ(SecItemCopyMatching(returning(query, kSecReturnAttributes), &result), errSecSuccess);
  // every attribute comes back in the kind it was given
  const Dict attributes = with(pskItem("pskSharedKey"), {{kSecAttrSynchronizable, PlistValue(false)}});
  EXPECT_EQ(result, PlistValue(attributes));

  ASSERT_EQ(SecItemCopyMatching(returning(query, kSecReturnPersistentRef), &result), errSecSuccess);
  ASSERT_TRUE(result && result->asData());
  const Bytes ref = *result->asData();

  // Asking for both data and reference gives a dictionary with exactly those two keys.
  ASSERT_EQ(SecItemCopyMatching(with(returning(query, kSecReturnData), {{kSecReturnPersistentRef, PlistValue(true)}}),
                                &result),
            errSecSuccess);
  EXPECT_EQ(result, PlistValue(Dict{{kSecValueData, PlistValue(toBytes("secret"))}, {kSecValuePersistentRef, PlistValue(ref)}}));

  // Asking for attributes and data gives the attribute dictionary with kSecValueData added.
  ASSERT_EQ(SecItemCopyMatching(with(returning(query, kSecReturnAttributes), {{kSecReturnData, PlistValue(true)}}),
                                &result),
            errSecSuccess);
  EXPECT_EQ(result, PlistValue(with(attributes, {{kSecValueData, PlistValue(toBytes("secret"))}})));

  // nothing asked: a status and no result; no out-parameter is fine too
  result = PlistValue("stale");
  EXPECT_EQ(SecItemCopyMatching(query, &result), errSecSuccess);
  EXPECT_FALSE(result);
  // A null out-parameter is accepted even when the query asks for data.
  EXPECT_EQ(SecItemCopyMatching(returning(query, kSecReturnData), nullptr), errSecSuccess);
  // A failed lookup also clears the result.
  result = PlistValue("stale");
  EXPECT_EQ(SecItemCopyMatching(returning(pskItem("missing"), kSecReturnData), &result), errSecItemNotFound);
  EXPECT_FALSE(result);

  // an add can hand back the new item's reference
  ASSERT_EQ(SecItemAdd(with(pskSave("pskPassworkKey", "x"), {{kSecReturnPersistentRef, PlistValue(true)}}), &result),
            errSecSuccess);
  ASSERT_TRUE(result && result->asData());
  // The reference returned by the add is the same one a later lookup gives.
  EXPECT_EQ(load("pskPassworkKey"), *result->asData());
}

// Two items holding the same secret are used so that a reference derived from the value alone
// would be caught.
TEST(Keychain, PersistentRefIsNotTheSecretAndResolvesAfterARelaunch) {
  Sandbox s;
  const std::string secret = "the-pre-shared-secret";
  save("pskSharedKey", secret);
  save("pskPassworkKey", secret);
  const auto ref = load("pskSharedKey");
  ASSERT_TRUE(ref);
  ASSERT_FALSE(ref->empty());
  const Bytes secretBytes = toBytes(secret);
  // The secret's bytes must not appear anywhere inside the reference.
  EXPECT_EQ(std::search(ref->begin(), ref->end(), secretBytes.begin(), secretBytes.end()), ref->end());
  // Different items get different references even with equal values; the same item gives the same
  // reference on each lookup.
  EXPECT_NE(load("pskPassworkKey"), ref);
  EXPECT_EQ(load("pskSharedKey"), ref);

  // The reference must survive a relaunch and still resolve to the full item.
  s.relaunch();
  EXPECT_EQ(load("pskSharedKey"), ref);
  // Resolving returns the stored item as a dictionary holding its value and attributes.
  auto item = SecItemResolvePersistentRef(*ref);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->at(kSecValueData), PlistValue(secretBytes));
  EXPECT_EQ(item->at(kSecAttrAccount), PlistValue(toBytes("pskSharedKey")));
  EXPECT_EQ(item->at(kSecAttrService), PlistValue("VPN"));

  // an update keeps the item and so its reference
  ASSERT_EQ(SecItemUpdate(pskItem("pskSharedKey"), {{kSecValueData, PlistValue(toBytes("rotated"))}}), errSecSuccess);
  EXPECT_EQ(load("pskSharedKey"), ref);
  EXPECT_EQ(SecItemResolvePersistentRef(*ref)->at(kSecValueData), PlistValue(toBytes("rotated")));

  // a saved-again item is a new item; the old reference names nothing
  save("pskSharedKey", "next");
  const auto next = load("pskSharedKey");
  ASSERT_TRUE(next);
  EXPECT_NE(next, ref);
  EXPECT_FALSE(SecItemResolvePersistentRef(*ref));
  EXPECT_EQ(SecItemResolvePersistentRef(*next)->at(kSecValueData), PlistValue(toBytes("next")));
  // Neither empty bytes nor the secret itself resolve to an item.
  EXPECT_FALSE(SecItemResolvePersistentRef(Bytes{}));
  EXPECT_FALSE(SecItemResolvePersistentRef(secretBytes));
}

// A single update applies to every item its query matches, and either all of the change happens or
// none of it.
TEST(Keychain, UpdateChangesEveryMatchAndRefusesACollision) {
  Sandbox s;
  save("pskSharedKey", "a");
  save("pskPassworkKey", "b");
  // Matches both pre-shared-key items, since both share class and the service "VPN".
  const Dict vpnItems{{kSecClass, PlistValue(kSecClassGenericPassword)}, {kSecAttrService, PlistValue("VPN")}};
  EXPECT_EQ(SecItemUpdate(vpnItems, {{kSecValueData, PlistValue(toBytes("z"))}}), errSecSuccess);
  s.relaunch();
  EXPECT_EQ(valueOf(pskItem("pskSharedKey")), toBytes("z"));
  EXPECT_EQ(valueOf(pskItem("pskPassworkKey")), toBytes("z"));

  // making one item the twin of the other changes nothing
  const Dict becomeTheOther{{kSecAttrAccount, PlistValue(toBytes("pskPassworkKey"))},
                            {kSecAttrGeneric, PlistValue(toBytes("pskPassworkKey"))},
                            {kSecValueData, PlistValue(toBytes("lost?"))}};
  // Giving pskSharedKey the other item's identity would make two equal items, so the update is
  // refused. The value change in the same dictionary is not applied either, as the next lines
  // check.
  EXPECT_EQ(SecItemUpdate(pskItem("pskSharedKey"), becomeTheOther), errSecDuplicateItem);
  EXPECT_EQ(valueOf(pskItem("pskSharedKey")), toBytes("z"));
  EXPECT_EQ(valueOf(pskItem("pskPassworkKey")), toBytes("z"));
  // and so does an update of every item to one identity
  EXPECT_EQ(SecItemUpdate(vpnItems, {{kSecAttrAccount, PlistValue("same")}, {kSecAttrGeneric, PlistValue("same")}}),
            errSecDuplicateItem);
  EXPECT_TRUE(load("pskSharedKey"));

  // An update with no match reports not found and must not create the item.
  EXPECT_EQ(SecItemUpdate(pskItem("missing"), {{kSecValueData, PlistValue(toBytes("x"))}}), errSecItemNotFound);
  EXPECT_FALSE(load("missing"));
}

// Every malformed call must return errSecParam, and the keychain must end up holding exactly the
// one item saved first.
TEST(Keychain, BadDictionariesGiveErrSecParamAndChangeNothing) {
  Sandbox s;
  save("pskSharedKey", "keep");
  const Dict noClass{{kSecAttrService, PlistValue("VPN")}, {kSecValueData, PlistValue(toBytes("x"))}};
  const Dict change{{kSecValueData, PlistValue(toBytes("changed"))}};
  struct Case {
    const char* name;
    std::function<OSStatus()> call;
  };
  // Every call runs against a keychain holding only pskSharedKey = "keep". The "value as text" add
  // uses that existing identity yet must still give errSecParam, not errSecDuplicateItem.
  const std::vector<Case> cases = {
      {"add without class", [&] { return SecItemAdd(noClass, nullptr); }},
      {"add of another class",
       [&] { return SecItemAdd(with(pskSave("k", "x"), {{kSecClass, PlistValue("kSecClassInternetPassword")}}), nullptr); }},
      {"class as data",
       [&] { return SecItemAdd(with(pskSave("k", "x"), {{kSecClass, PlistValue(toBytes(kSecClassGenericPassword))}}), nullptr); }},
      {"account as a number", [&] { return SecItemAdd(with(pskSave("k", "x"), {{kSecAttrAccount, PlistValue(5)}}), nullptr); }},
      {"access group as data",
       [&] { return SecItemAdd(with(pskSave("k", "x"), {{kSecAttrAccessGroup, PlistValue(toBytes("g"))}}), nullptr); }},
      {"unknown accessibility",
       [&] { return SecItemAdd(with(pskSave("k", "x"), {{kSecAttrAccessible, PlistValue("sometimes")}}), nullptr); }},
      {"add synchronisable any",
       [&] {
         // The any value is for matching only; an add cannot store an item as both synchronised
         // and not.
         return SecItemAdd(with(pskSave("k", "x"), {{kSecAttrSynchronizable, PlistValue(kSecAttrSynchronizableAny)}}),
                           nullptr);
       }},
      {"value as text",
       [&] { return SecItemAdd(with(pskSave("pskSharedKey", ""), {{kSecValueData, PlistValue("changed")}}), nullptr); }},
      {"unknown key", [&] { return SecItemAdd(with(pskSave("k", "x"), {{"kSecAttrLabel", PlistValue("l")}}), nullptr); }},
      {"copy without class", [&] { return SecItemCopyMatching(noClass, nullptr); }},
      {"copy with another match limit",
       [&] { return SecItemCopyMatching(with(pskItem("pskSharedKey"), {{kSecMatchLimit, PlistValue("all")}}), nullptr); }},
      {"return flag as a number",
       [&] { return SecItemCopyMatching(with(pskItem("pskSharedKey"), {{kSecReturnData, PlistValue(1)}}), nullptr); }},
      {"delete without class", [&] { return SecItemDelete(noClass); }},
      {"delete asking for a result",
       [&] { return SecItemDelete(with(pskItem("pskSharedKey"), {{kSecReturnData, PlistValue(true)}})); }},
      {"update query without class", [&] { return SecItemUpdate(noClass, change); }},
      {"update changing the class",
       [&] { return SecItemUpdate(pskItem("pskSharedKey"), with(change, {{kSecClass, PlistValue(kSecClassGenericPassword)}})); }},
      {"update to synchronisable any",
       [&] {
         // For the same reason, an update cannot set an item's synchronisation to any.
         return SecItemUpdate(pskItem("pskSharedKey"),
                              with(change, {{kSecAttrSynchronizable, PlistValue(kSecAttrSynchronizableAny)}}));
       }},
      {"update with an unknown key",
       [&] { return SecItemUpdate(pskItem("pskSharedKey"), with(change, {{"kSecAttrLabel", PlistValue("l")}})); }},
  };
  // After the calls, a relaunch confirms that none of them wrote to the file.
  for (const auto& c : cases) EXPECT_EQ(c.call(), errSecParam) << c.name;
  s.relaunch();
  EXPECT_EQ(valueOf(pskItem("pskSharedKey")), toBytes("keep"));
  // The first class-only delete removes one item and the second finds none, so no bad add slipped
  // in.
  EXPECT_EQ(SecItemDelete(Dict{{kSecClass, PlistValue(kSecClassGenericPassword)}}), errSecSuccess);
  EXPECT_EQ(SecItemDelete(Dict{{kSecClass, PlistValue(kSecClassGenericPassword)}}), errSecItemNotFound);  // only one
}

// Runs SQL on a database file outside the keychain.
void runSQL(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Gives the first column of the first row as an integer, or -1 when the open, prepare or step
// fails, so a missing table or page shows up as a failed positive check.
std::int64_t queryNumber(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

// Sets bytes of the file in place (same file, as a bad disk would), at `offset`.
void overwrite(const fs::path& path, size_t offset, const Bytes& bytes) {
  // Writing only within the current size means the file is changed in place and never grows.
  ASSERT_LE(offset + bytes.size(), fs::file_size(path));
  // Opening for both input and output keeps the existing content instead of truncating it.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file.good());
}

// One entry of the persistent-reference index no longer matches its row: the file opens and
// reads, but only a check comparing indexes with tables sees it.
void damageReferenceIndex(const fs::path& path, const Bytes& ref) {
  // SQLite names the index it builds for a table's unique constraint sqlite_autoindex_<table>_<n>;
  // rootpage is that index's first B-tree page.
  const auto page = queryNumber(path, "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_items_1'");
  const auto pageSize = queryNumber(path, "PRAGMA page_size");
  ASSERT_GT(page, 0);
  auto file = readFile(path);
  ASSERT_TRUE(file);
  // Pages are numbered from 1, so page p starts at (p - 1) * pageSize; for example page 3 of
  // 4096-byte pages starts at byte 8192.
  const auto begin = file->begin() + (page - 1) * pageSize;
  // Only the index's root page is searched; the assertion stops the test if the reference is not
  // stored verbatim there.
  const auto found = std::search(begin, begin + pageSize, ref.begin(), ref.end());
  ASSERT_NE(found, begin + pageSize);
  Bytes changed = ref;
  // Flipping the lowest bit of the last byte leaves the file readable while that index entry no
  // longer equals its row's reference.
  changed.back() ^= 0x01;
  overwrite(path, static_cast<size_t>(found - file->begin()), changed);
}

// Each case damages a real keychain while no process runs. The next launch must keep the damaged
// file aside, print one line, start empty and keep working.
TEST(Keychain, DamagedDatabaseIsKeptAsideAndAnEmptyKeychainStarts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"garbage bytes",
       [](const fs::path& p) {
         // A fixed 5000-byte pattern, the same on every run, written over the whole file.
         std::string junk(5000, '\0');
         for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 131 + 7);
         ASSERT_TRUE(writeFileAtomically(p, junk));
       }},
      {"cut short",
       [](const fs::path& p) {
         // Keeps only the first half of the file.
         auto bytes = readFile(p);
         ASSERT_TRUE(bytes);
         bytes->resize(bytes->size() / 2);
         ASSERT_TRUE(writeFileAtomically(p, *bytes));
       }},
      {"another program's database",
       [](const fs::path& p) {
         // A valid SQLite file, but with a table unrelated to the keychain.
         fs::remove(p);
         runSQL(p, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('hello');");
       }},
      {"a keychain of an unknown format", [](const fs::path& p) { runSQL(p, "PRAGMA user_version = 9;"); }},
      {"a schema format number no reader knows", [](const fs::path& p) { overwrite(p, 44, {0, 0, 0, 9}); }},
      {"write and read versions no reader knows", [](const fs::path& p) { overwrite(p, 18, {3, 3}); }},
      // SQLite opens these read-only although this process may write the file
      {"a write version 0xff", [](const fs::path& p) { overwrite(p, 18, {0xff}); }},
      {"a write version 0x11", [](const fs::path& p) { overwrite(p, 18, {0x11}); }},
      {"a reference index that disagrees with its table",
       [](const fs::path& p) { damageReferenceIndex(p, *readFile(fs::path(p).concat(".ref"))); }},
      {"a directory in the way",
       [](const fs::path& p) {
         // A directory with content sits at the keychain's path, so the path cannot be opened as a
         // file.
         fs::remove(p);
         fs::create_directory(p);
         ASSERT_TRUE(writeFileAtomically(p / "inside", std::string("x")));
       }},
  };
  for (const auto& c : cases) {
    Sandbox s;
    // a real keychain with enough items to span several pages
    for (int i = 0; i < 40; ++i) save("key" + std::to_string(i), std::string(500, 'v'));
    const fs::path path = s.device().keychainPath();
    // The reference to key7 is written beside the keychain before the process ends, so the
    // index-damage case can search for it. It is removed again right after the damage.
    ASSERT_TRUE(writeFileAtomically(fs::path(path).concat(".ref"), *load("key7")));
    s.endProcess();
    c.damage(path);
    fs::remove(fs::path(path).concat(".ref"));
    // Taken after the damage. For the directory case readFile gives nullopt, and the byte
    // comparison is skipped below.
    const auto damagedBytes = readFile(path);
    fs::path aside = path;
    aside += ".damaged";

    // key1 being gone shows the damaged file was not used. The single console line must say
    // "damaged" and name where the file was kept.
    s.launch();
    EXPECT_FALSE(load("key1")) << c.name;
    auto lines = s.consoleLines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(aside.string()), std::string::npos) << lines[0];
    ASSERT_TRUE(fs::exists(aside)) << c.name;
    if (damagedBytes) {
      EXPECT_EQ(readFile(aside), damagedBytes) << c.name;
    }

    // The fresh keychain must persist across a relaunch, and that launch must print nothing.
    save("key1", "fresh");
    s.relaunch();
    EXPECT_EQ(valueOf(pskItem("key1")), toBytes("fresh")) << c.name;
    EXPECT_TRUE(s.consoleLines().empty()) << c.name;
  }
}

// Damage that appears while the process runs is met by an add. The add still succeeds, in a fresh
// keychain, after the damaged file is kept aside.
TEST(Keychain, DamageMetByAWriteIsSetAsideAndTheWriteRetriedOnce) {
  Sandbox s;
  save("old", "v");
  const fs::path path = s.device().keychainPath();
  // the file turns read-only by its own header while the process runs; the change counter moves
  // so that the open connection reads the header again
  overwrite(path, 18, {3, 3});
  auto header = readFile(path);
  ASSERT_TRUE(header);
  // XOR with 0xff makes the first byte always differ from what was there, so the counter surely
  // changes and the open connection rereads the header.
  overwrite(path, 24, {static_cast<std::uint8_t>((*header)[24] ^ 0xff), 0, 0, 1});
  EXPECT_EQ(SecItemAdd(pskSave("new", "fresh"), nullptr), errSecSuccess);
  const auto lines = s.consoleLines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("is damaged"), std::string::npos) << lines[0];
  EXPECT_TRUE(fs::exists(fs::path(path).concat(".damaged")));
  EXPECT_EQ(valueOf(pskItem("new")), toBytes("fresh"));
  // The old item is gone because the add went into a fresh, empty keychain.
  EXPECT_FALSE(load("old"));
  s.relaunch();
  EXPECT_EQ(valueOf(pskItem("new")), toBytes("fresh"));
  EXPECT_TRUE(s.consoleLines().empty());
}

// Gives the permission bits, including setuid, setgid and sticky, or 0 when stat fails, so a
// missing file fails any mode check.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(Keychain, OnlyItsUserMayReadTheFile) {
  Sandbox s;
  save("pskSharedKey", "secret");
  const fs::path path = s.device().keychainPath();
  EXPECT_EQ(modeOf(path), 0600u);
  // SQLite gives a journal the mode of its database
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // BEGIN IMMEDIATE with a write makes SQLite create the rollback journal while the transaction
  // stays open, so its mode can be checked before the rollback removes it.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; PRAGMA user_version = 1;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(modeOf(fs::path(path).concat("-journal")), 0600u);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  // a file left open to others is closed at the next open
  s.endProcess();
  // Makes the file readable by group and others while no process runs.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  s.launch();
  EXPECT_EQ(load("pskSharedKey").has_value(), true);
  // Opening the keychain puts the mode back to owner-only without printing anything.
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_TRUE(s.consoleLines().empty());
}

// The file's owner when the test runs as root, who may write any file: the keychain is used as
// this user, in a child.
uid_t owner() { return ::geteuid() == 0 ? testing::kUnprivilegedUser : ::geteuid(); }

// A keychain whose file or folder cannot be written must report unavailable and leave the file
// untouched, without treating it as damage.
TEST(Keychain, FileThisProcessMayNotWriteIsUnavailableAndStaysWhereItIs) {
  struct Case {
    const char* name;
    mode_t file, folder;
  };
  // Either the file is read-only in a writable folder, or the file is writable in a read-only
  // folder.
  const std::vector<Case> cases = {{"a read-only file", 0444, 0700}, {"a read-only folder", 0600, 0500}};
  for (const auto& c : cases) {
    Sandbox s;
    save("pskSharedKey", "secret");
    s.endProcess();
    const fs::path path = s.device().keychainPath(), folder = s.device().root();
    const auto before = readFile(path);
    // 0711 lets the unprivileged user pass through the parent to the device folder without listing
    // it.
    ASSERT_EQ(::chmod(folder.parent_path().c_str(), 0711), 0);
    // A group id of -1 leaves the group unchanged; when not root, owner() is the current user, so
    // the chown changes nothing.
    ASSERT_EQ(::chown(folder.c_str(), owner(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chown(path.c_str(), owner(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.file), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    s.launch();
    // "<status> <lines printed> <the first line>"
    const std::string seen = testing::runAsUnprivilegedUser([&] {
      const OSStatus status = SecItemAdd(pskSave("other", "v"), nullptr);
      const auto lines = s.consoleLines();
      return std::to_string(status) + " " + std::to_string(lines.size()) + " " + (lines.empty() ? "" : lines[0]);
    });
    // rfind at position 0 checks the prefix: status errSecIO and exactly one console line.
    EXPECT_EQ(seen.rfind(std::to_string(errSecIO) + " 1 ", 0), 0u) << c.name << ": " << seen;
    EXPECT_NE(seen.find("unavailable"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("damaged"), std::string::npos) << seen;
    // The file keeps its bytes and is not kept aside, since being unable to write it is not
    // damage.
    EXPECT_EQ(readFile(path), before) << c.name;
    EXPECT_FALSE(fs::exists(fs::path(path).concat(".damaged"))) << c.name;

    s.endProcess();
    // Once the modes are restored, the same keychain is usable again and still holds the secret.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    s.launch();
    EXPECT_EQ(valueOf(pskItem("pskSharedKey")), toBytes("secret")) << c.name;
  }
}

// A ".damaged" file already exists, so the next damaged copy must take ".damaged-2" and leave the
// first copy's bytes alone.
TEST(Keychain, ASecondDamageKeepsTheFirstCopy) {
  Sandbox s;
  save("pskSharedKey", "v");
  s.endProcess();
  const fs::path path = s.device().keychainPath();
  auto withSuffix = [&](const char* suffix) {
    fs::path p = path;
    p += suffix;
    return p;
  };
  ASSERT_TRUE(writeFileAtomically(withSuffix(".damaged"), std::string("first damaged copy")));
  // 3000 bytes of 'x' replace the keychain, which the launch must treat as damage.
  ASSERT_TRUE(writeFileAtomically(path, std::string(3000, 'x')));
  s.launch();
  EXPECT_FALSE(load("pskSharedKey"));
  EXPECT_EQ(readFile(withSuffix(".damaged")), toBytes("first damaged copy"));
  EXPECT_EQ(readFile(withSuffix(".damaged-2")), toBytes(std::string(3000, 'x')));
  EXPECT_EQ(s.consoleLines().size(), 1u);
  save("pskSharedKey", "again");
  s.relaunch();
  EXPECT_EQ(valueOf(pskItem("pskSharedKey")), toBytes("again"));
}


// With no space left an existing keychain is still read: only the first write that needs space
// fails, with the keychain's reason, and the file stays as it was.
TEST(Keychain, AFullDiskStillReadsTheKeychainAndOnlyAWriteFails) {
  // The keychain is saved before the disk is filled, so only reads and a later write meet the full
  // disk.
  Sandbox s;
  save("pskSharedKey", "secret");
  s.endProcess();
  const fs::path path = s.device().keychainPath();
  const auto before = readFile(path);
  {
    testing::FullDisk disk(path);
    disk.fill();
    s.launch();
    // Reading needs no space, so it works and prints nothing.
    EXPECT_EQ(valueOf(pskItem("pskSharedKey")), toBytes("secret"));
    EXPECT_TRUE(s.consoleLines().empty()) << ::testing::PrintToString(s.consoleLines());
    // The add fails with errSecIO. The error message and console line carry SQLite's reason, and
    // no ".damaged" copy is made.
    EXPECT_EQ(SecItemAdd(pskSave("other", "v"), nullptr), errSecIO);
    EXPECT_EQ(SecCopyErrorMessageString(errSecIO),
              "the keychain could not be read or written: database or disk is full");
    EXPECT_EQ(s.consoleLines(), std::vector<std::string>{"Keychain: add failed: database or disk is full"});
    // A positive count shows the full disk actually refused a write rather than the add failing
    // for another reason.
    EXPECT_GT(disk.failedWrites(), 0);
    EXPECT_EQ(valueOf(pskItem("pskSharedKey")), toBytes("secret"));
    s.endProcess();
  }
  // Once the disk scope has ended, the file has its original bytes and was not kept aside.
  EXPECT_EQ(readFile(path), before);
  EXPECT_FALSE(fs::exists(fs::path(path).concat(".damaged")));
}

// A file-size limit (ulimit -f) refuses the keychain's file or its journal: each failure says
// the system's reason, SQLite's own words kept, and a file that was there stays as it was. In a
// child, whose limit ends with it.
TEST(Keychain, AWriteTheSystemRefusesSaysTheSystemsReason) {
  // The expected reason joins SQLite's own words with the system's text for EFBIG, the error for a
  // write past the file-size limit.
  const std::string tooLarge = std::string("disk I/O error: ") + std::strerror(EFBIG);
  struct Case {
    const char* name;
    bool existing;  // a keychain with one item is there before the limit
    std::function<rlim_t(rlim_t fileSize)> limit;
    std::function<OSStatus()> write;
    std::string line;    // the console's line; PATH stands for the keychain's path
    std::string reason;  // what SecCopyErrorMessageString(errSecIO) gives after the prefix
  };
  // Each limit function receives the keychain's size before the test (0 when none exists) and
  // returns the soft limit for the child.
  const std::vector<Case> cases = {
      {"a new keychain", false, [](rlim_t) { return 4096; }, [] { return SecItemAdd(pskSave("other", "v"), nullptr); },
       "Keychain: cannot open PATH (" + tooLarge + "); the keychain is unavailable",
       "the keychain is unavailable (" + tooLarge + ")"},
      // room for the journal of the pages it changes, not for the pages it adds
      {"a write that grows the file", true, [](rlim_t size) { return size + 4096; },
       [] { return SecItemAdd(pskSave("other", std::string(20000, 'v')), nullptr); },
       "Keychain: add failed: " + tooLarge, tooLarge},
      // the database's own pages lie below the limit, the journal that keeps them grows past it
      {"the journal", true, [](rlim_t) { return 8192; },
       [] { return SecItemUpdate(pskItem("pskSharedKey"), {{kSecValueData, PlistValue(toBytes("terces"))}}); },
       "Keychain: update failed: " + tooLarge, tooLarge},
  };
  // Each case builds its keychain, computes the limit in the parent, then makes the write in a
  // child under that limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox s;
    const fs::path path = s.device().keychainPath();
    if (c.existing) save("pskSharedKey", "secret");
    s.endProcess();
    const auto before = readFile(path);
    // The file's size is read while no process holds it open.
    const rlim_t limit = c.limit(c.existing ? static_cast<rlim_t>(fs::file_size(path)) : 0);
    s.launch();
    // The child ignores SIGXFSZ so a write past the limit fails with EFBIG instead of ending the
    // child. It reports status, message, console lines and whether the old item still reads, one
    // per line.
    const std::string seen = testing::runInChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      // getrlimit keeps the hard limit as it is; only the soft limit is lowered.
      rlimit fileSize{};
      ::getrlimit(RLIMIT_FSIZE, &fileSize);
      fileSize.rlim_cur = limit;
      if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return std::string("cannot set the limit");
      const OSStatus status = c.write();
      const std::string message = SecCopyErrorMessageString(errSecIO);
      const auto lines = s.consoleLines();
      std::string out = std::to_string(status) + "\n" + message + "\n";
      for (const auto& line : lines) out += line + "\n";
      // what was there is read as before
      if (c.existing) out += load("pskSharedKey") ? "read\n" : "not read\n";
      return out;
    });
    std::string line = c.line;
    // The expected console line holds PATH in place of the keychain path, which is only known once
    // the sandbox exists.
    if (const auto at = line.find("PATH"); at != std::string::npos) line.replace(at, 4, path.string());
    const std::string message = "the keychain could not be read or written: " + c.reason;
    // For example, for "the journal" the string is errSecIO, the message with tooLarge, "Keychain:
    // update failed: " plus tooLarge, and finally "read".
    EXPECT_EQ(seen, std::to_string(errSecIO) + "\n" + message + "\n" + line + "\n" + (c.existing ? "read\n" : ""));
    s.endProcess();
    // Back in the parent, without the limit, the file must be unchanged, and a fresh launch must
    // read the secret silently.
    if (c.existing) {
      EXPECT_EQ(readFile(path), before);
      s.launch();
      EXPECT_EQ(valueOf(pskItem("pskSharedKey")), toBytes("secret"));
      EXPECT_TRUE(s.consoleLines().empty()) << ::testing::PrintToString(s.consoleLines());
    }
  }
}

// Another name made for the file while the keychain is open, or another file put under its name,
// is damage at the next write: that file is kept aside and never written again, and the write
// goes to a fresh keychain.
TEST(Keychain, AFileNoLongerTheKeychainsOwnIsKeptAsideBeforeTheNextWrite) {
  // Changes made under an open keychain must be detected at the next write, not at reads.
  struct Case {
    const char* name;
    const char* reason;
    std::function<void(const fs::path& keychain, const fs::path& outside)> change;
  };
  // A hard link gives the file a second name; a copy renamed over the path replaces the file the
  // open connection holds.
  const std::vector<Case> cases = {
      {"a hard link made elsewhere", "it has more than one hard link",
       [](const fs::path& k, const fs::path& o) { fs::create_hard_link(k, o); }},
      {"another file moved in under its name", "another file took its place",
       [](const fs::path& k, const fs::path& o) {
         fs::copy_file(k, o);
         fs::rename(o, k);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox s;
    save("old", "v");
    const fs::path path = s.device().keychainPath();
    // The outside path lies beside the device folder, outside the device's own root.
    const fs::path outside = s.device().root().parent_path() / "outside.sqlite";
    const fs::path aside = fs::path(path).concat(".damaged");
    // The change happens while the process still runs and holds the keychain open.
    c.change(path, outside);
    const auto taken = readFile(path);  // the file now under the keychain's name
    ASSERT_TRUE(taken);
    EXPECT_EQ(valueOf(pskItem("old")), toBytes("v"));  // reading is harmless

    // This write meets the change, so the exact line naming the path, the reason and the kept copy
    // is printed once.
    save("new", "fresh");
    const auto lines = s.consoleLines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Keychain: " + path.string() + " is damaged (" + c.reason + "); kept it as " +
                            aside.string() + " and started an empty keychain");
    // A second write goes on in the fresh keychain; the kept copy must still hold the bytes that
    // were under the name.
    save("more", "x");
    EXPECT_EQ(readFile(aside), taken);
    // Only the hard-link case leaves the outside name. Its unchanged bytes show the keychain never
    // wrote through it after setting the file aside.
    if (fs::exists(outside)) {
      EXPECT_EQ(readFile(outside), taken);
    }
    EXPECT_EQ(valueOf(pskItem("new")), toBytes("fresh"));
    EXPECT_FALSE(load("old"));

    // After a relaunch the fresh keychain holds the new items, nothing is printed and the kept
    // copy is still intact.
    s.relaunch();
    EXPECT_EQ(valueOf(pskItem("more")), toBytes("x"));
    EXPECT_TRUE(s.consoleLines().empty()) << ::testing::PrintToString(s.consoleLines());
    EXPECT_EQ(readFile(aside), taken);
  }
}

// SQLite is given the name the held folder has now. Once that folder is removed, the name it
// reads back as ("PATH (deleted)") or its old name may be another folder's: the keychain is then
// unavailable, and that folder's file is neither read nor written.
TEST(Keychain, AKeychainWhoseFolderWasRemovedIsUnavailableNeverAnotherFolders) {
  // Removing the device folder while no process runs must make the keychain unavailable, even when
  // a folder with a related name holds a copy of its file.
  struct Case {
    const char* name;
    // For the last case the planted folder has the removed folder's name.
    const char* planted;  // the folder made after the removal, beside the device's; none when empty
  };
  const std::vector<Case> cases = {
      {"removed", ""},
      {"removed, a folder made under the name it reads back as", "device (deleted)"},
      {"replaced by another folder of the same name", "device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox s;
    save("pskSharedKey", "mine");
    s.endProcess();
    const fs::path root = s.device().root();
    const auto keychain = readFile(s.device().keychainPath());
    ASSERT_TRUE(keychain);
    fs::remove_all(root);
    const fs::path planted = root.parent_path() / c.planted;
    // A non-empty planted name means a folder is made beside the device's, holding a copy of the
    // old keychain under the keychain's file name.
    if (*c.planted) {
      fs::create_directory(planted);
      ASSERT_TRUE(writeFileAtomically(planted / "keychain.sqlite", *keychain));
    }

    // The secret is not found, the add fails with errSecIO, and the first console line names the
    // removed path and says its folder was removed or replaced.
    s.launch();
    EXPECT_FALSE(load("pskSharedKey"));
    EXPECT_EQ(SecItemAdd(pskSave("other", "v"), nullptr), errSecIO);
    const auto lines = s.consoleLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Keychain: cannot open " + (root / "keychain.sqlite").string() +
                            " (its folder was removed or replaced); the keychain is unavailable");
    // The planted copy must keep its bytes, and no journal or ".damaged" file may appear next to
    // it, showing it was neither written nor set aside.
    if (*c.planted) {
      EXPECT_EQ(readFile(planted / "keychain.sqlite"), keychain);
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(planted)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"keychain.sqlite"});
    }
  }
}

}  // namespace
}  // namespace platform
