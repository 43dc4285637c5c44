/*
 * Tests the persisted key-value store. Values of every property-list kind, edge numbers included,
 * are set through UserDefaults::standard() and read back after a sandbox relaunch. Typed readers
 * convert from other kinds, and named suites are stored as files of their own in the preferences
 * directory. A damaged file is moved aside with one console line, and a failed write leaves the
 * previous file in place and is reported. Each sandbox is a fresh device, and relaunch starts a
 * new process that reads only what the last one saved.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/user_defaults.h"
#include "platform/testing/full_disk.h"
#include "platform/testing/sandbox.h"

namespace platform {
namespace {

using testing::Sandbox;

// The standard store's file sits in the sandbox preferences directory under the bundle identifier
// plus ".json".
std::filesystem::path standardFile(Sandbox& s) { return s.device().preferencesDirectory() / "com.orvane.vpn.json"; }

TEST(UserDefaults, KindsSurviveARelaunch) {
  Sandbox s;
  const Date when(Duration(1'780'000'123'456'789));
  const PlistValue::Dictionary nested{{"vpnAddress", PlistValue("1.2.3.4")}, {"isAutoSelect", PlistValue(true)}};
  const std::vector<std::pair<std::string, PlistValue>> cases = {
      {"bool", PlistValue(true)},
      {"falseBool", PlistValue(false)},
      {"int", PlistValue(1)},
      {"zero", PlistValue(0)},
      {"real", PlistValue(2.0)},
      {"fraction", PlistValue(42.5)},
      {"string", PlistValue("héllo")},
      {"emptyString", PlistValue("")},
      {"date", PlistValue(when)},
      {"data", PlistValue(Bytes{0, 1, 2, 255})},
      {"emptyData", PlistValue(Bytes{})},
      {"array", PlistValue(PlistValue::Array{PlistValue(1), PlistValue(true), PlistValue("x")})},
      {"dict", PlistValue(nested)},
      // a dictionary whose key looks like a tag of the file format
      {"tricky", PlistValue(PlistValue::Dictionary{{"data", PlistValue("not base64!")}})},
      {"trickyReal", PlistValue(PlistValue::Dictionary{{"real", PlistValue("inf")}})},
      {"intMin", PlistValue(std::numeric_limits<std::int64_t>::min())},
      {"intMax", PlistValue(std::numeric_limits<std::int64_t>::max())},
      {"infinity", PlistValue(HUGE_VAL)},
      {"minusInfinity", PlistValue(-HUGE_VAL)},
      {"notANumber", PlistValue(std::nan(""))},
      {"largest", PlistValue(std::numeric_limits<double>::max())},
      {"tiniest", PlistValue(std::numeric_limits<double>::denorm_min())},
      {"third", PlistValue(1.0 / 3.0)},
      {"negativeZero", PlistValue(-0.0)},
      {"dateBefore1970", PlistValue(Date(Duration(-1'000'000)))},
      {"realsInside", PlistValue(PlistValue::Array{PlistValue(HUGE_VAL), PlistValue(PlistValue::Dictionary{
                                                                        {"r", PlistValue(-HUGE_VAL)}})})},
  };
  // Every value is set before a single relaunch, so each one must come back from the saved file,
  // not from memory.
  for (const auto& [k, v] : cases) UserDefaults::standard()->setObject(v, k);
  s.relaunch();
  auto d = UserDefaults::standard();
  // No console line means the store found nothing damaged and nothing unsaved.
  EXPECT_TRUE(s.consoleLines().empty());
  for (const auto& [k, v] : cases) {
    auto got = d->objectForKey(k);
    ASSERT_TRUE(got) << k;
    EXPECT_EQ(got->type(), v.type()) << k;
    // NaN never equals itself, so it is checked by kind rather than by value.
    if (v.asReal() && std::isnan(*v.asReal())) {
      EXPECT_TRUE(std::isnan(*got->asReal())) << k;
    } else {
      EXPECT_EQ(*got, v) << k;
      if (v.asReal()) {
        // -0.0 compares equal to 0.0, so the sign bit is checked on its own.
        EXPECT_EQ(std::signbit(*got->asReal()), std::signbit(*v.asReal())) << k;
      }
    }
  }
  EXPECT_FALSE(d->objectForKey("missing"));
}

TEST(UserDefaults, StoringNoneRemovesTheKeyForGood) {
  Sandbox s;
  UserDefaults::standard()->setObject(PlistValue("a"), "vpnAddress");
  // Storing none removes the key, and the relaunch shows the removal was saved.
  UserDefaults::standard()->setObject(std::nullopt, "vpnAddress");
  s.relaunch();
  EXPECT_FALSE(UserDefaults::standard()->objectForKey("vpnAddress"));
}

TEST(UserDefaults, TypedReadersConvert) {
  Sandbox s;
  auto d = UserDefaults::standard();
  struct Case {
    PlistValue value;
    std::int64_t integer;
    bool boolean;
  };
  // Reals are cut toward zero (3.9 to 3, -3.9 to -3), and a string yields its leading digits
  // ("12abc" to 12). "YES" is 0 as an integer yet true as a bool, while data and dictionaries give
  // 0 and false.
  const std::vector<Case> cases = {
      {PlistValue(7), 7, true},        {PlistValue(true), 1, true},      {PlistValue(false), 0, false},
      {PlistValue(3.9), 3, true},      {PlistValue(-3.9), -3, true},     {PlistValue("12abc"), 12, true},
      {PlistValue("YES"), 0, true},    {PlistValue("abc"), 0, false},    {PlistValue(Bytes{1}), 0, false},
      {PlistValue(PlistValue::Dictionary{}), 0, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    d->setObject(cases[i].value, "k");
    EXPECT_EQ(d->integerForKey("k"), cases[i].integer) << i;
    EXPECT_EQ(d->boolForKey("k"), cases[i].boolean) << i;
  }
  EXPECT_EQ(d->integerForKey("absent"), 0);
  d->setBool(true, "flag");
  // setBool stores a Boolean, not an integer 1.
  EXPECT_EQ(d->objectForKey("flag")->type(), PlistValue::Type::Boolean);
}

TEST(UserDefaults, SuitesAreSeparateFilesAndBadNamesGiveNone) {
  Sandbox s;
  auto shared = UserDefaults::suite("group.lks.sharedKeychain");
  ASSERT_TRUE(shared);
  shared->setBool(true, "kNotificationPopupShown");
  EXPECT_FALSE(UserDefaults::standard()->objectForKey("kNotificationPopupShown"));
  // A suite's file is its name plus ".json", beside the standard store's file.
  EXPECT_TRUE(std::filesystem::exists(s.device().preferencesDirectory() / "group.lks.sharedKeychain.json"));
  // Refused names: an empty one, the global domain, one with a path separator, "..", and the name
  // the standard store's own file is built from.
  for (const char* bad : {"", "NSGlobalDomain", "a/b", "..", "com.orvane.vpn"})
    EXPECT_EQ(UserDefaults::suite(bad), nullptr) << bad;
  s.relaunch();
  EXPECT_TRUE(UserDefaults::suite("group.lks.sharedKeychain")->boolForKey("kNotificationPopupShown"));
}

TEST(UserDefaults, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
  };
  // Builds a damage step that writes the given text atomically at the store's path.
  auto text = [](std::string t) { return [t](const fs::path& p) { ASSERT_TRUE(writeFileAtomically(p, t)); }; };
  std::vector<Case> cases = {
      // not in the way of a save, yet never read again
      {"a directory",
       [](const fs::path& p) {
         fs::create_directory(p);
         // The file inside keeps the directory from being empty.
         ASSERT_TRUE(writeFileAtomically(p / "inside", std::string("x")));
       }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (std::string content : {std::string("{not json"), std::string("[1,2]"), std::string(R"({"dict":{"k":{"date":"x"}}})"),
                              std::string(),
                              // integers past 64 signed bits
                              std::string(R"({"dict":{"k":18446744073709551615}})"),
                              std::string(R"({"dict":{"k":{"date":9223372036854775808}}})"),
                              std::string(R"({"dict":{"k":{"real":"infinity"}}})"),
                              // over the size limit, however well formed
                              R"({"dict":{"k":1)" + std::string(UserDefaults::kMaximumFileBytes, ' ') + "}}"})
    cases.push_back({content.substr(0, 40), text(content)});
  for (const auto& c : cases) {
    Sandbox s;
    // The process is ended before the file is damaged, so the next launch is the first to read it.
    s.endProcess();
    const fs::path file = standardFile(s), aside = fs::path(file).concat(".damaged");
    c.damage(file);
    // symlink_status reads the entry's own type, so a directory or FIFO is recorded without being
    // opened.
    const auto type = fs::symlink_status(file).type();
    // For a directory or FIFO the read gives none, and the file kept aside must read the same.
    const auto bytes = readFile(file);
    s.launch();
    auto d = UserDefaults::standard();
    EXPECT_TRUE(d->dictionaryRepresentation().empty()) << c.name;
    auto lines = s.consoleLines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("damaged"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("kept it as " + aside.string()), std::string::npos) << lines[0];
    // The entry is moved aside as it was: same type, same bytes.
    EXPECT_EQ(fs::symlink_status(aside).type(), type) << c.name;
    EXPECT_EQ(readFile(aside), bytes) << c.name;
    d->setObject(PlistValue(1), "k");
    s.relaunch();
    EXPECT_EQ(UserDefaults::standard()->integerForKey("k"), 1) << c.name;
    // A new save followed by a quiet relaunch shows the damaged entry no longer stands in the
    // store's path.
    EXPECT_TRUE(s.consoleLines().empty()) << c.name;
  }
}

TEST(UserDefaults, FailedWriteKeepsTheOldFileWhole) {
  Sandbox s;
  auto d = UserDefaults::standard();
  d->setObject(PlistValue("old"), "k");
  const auto before = readFile(standardFile(s));
  // a file-size limit makes the next write fail halfway
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  // Sixteen bytes is far below the roughly thousand-byte value, so the write is cut short partway.
  tiny.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  d->setObject(PlistValue(std::string(1000, 'x')), "k");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  // The earlier file is byte for byte as it was before the failed write.
  EXPECT_EQ(readFile(standardFile(s)), before);
  auto lines = s.consoleLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cannot save"), std::string::npos);
  size_t files = 0;
  // The directory holds only the store's file.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(s.device().preferencesDirectory())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

// The process knows of a write that did not reach the device (the chosen server a step relies on)
// until a later write of the same store goes through.
TEST(UserDefaults, AWriteTheDiskRefusesIsKnownUntilALaterOneGoesThrough) {
  Sandbox s;
  auto d = UserDefaults::standard();
  d->setObject(PlistValue("old"), "k");
  {
    // For the life of this scope, the disk refuses a write of the store's file for want of space,
    // and failedWrites counts the refusals.
    testing::FullDisk disk(standardFile(s));
    disk.fillAt("new");
    d->setObject(PlistValue("new"), "k");
    EXPECT_EQ(disk.failedWrites(), 1);
  }
  // The process keeps the message of the unsaved write.
  const auto unsaved = s.process().unsavedDeviceFile();
  ASSERT_TRUE(unsaved);
  EXPECT_TRUE(unsaved->starts_with("User defaults: cannot save " + standardFile(s).string() + ": cannot write "))
      << *unsaved;
  EXPECT_TRUE(unsaved->ends_with(": No space left on device")) << *unsaved;
  // The same message was printed once to the console.
  EXPECT_EQ(s.consoleLines(), std::vector<std::string>{*unsaved});
  d->setObject(PlistValue("newer"), "k");
  // The later write succeeds, and that clears the record.
  EXPECT_EQ(s.process().unsavedDeviceFile(), std::nullopt);
}

}  // namespace
}  // namespace platform
