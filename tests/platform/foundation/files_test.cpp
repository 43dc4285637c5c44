/*
 * Tests the file helpers against a sandboxed device. Whole-file reads refuse links, non-regular
 * files, shared hard links and files past a size bound, and report which kind of fault stopped
 * them. Atomic writes replace a name through a temporary in the same folder, and those temporaries
 * can be recognised by name. Mode changes never follow a link. Each test builds its own
 * testing::Sandbox, whose device hands out the temporary directory and named files inside it. A
 * relaunch keeps what was written, and one test drops to an unprivileged user because root ignores
 * permission bits.
 */
#include "platform/foundation/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/sandbox.h"
#include "platform/testing/unprivileged.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(Files, TemporaryDirectoryIsPrivateToTheApplication) {
  testing::Sandbox s;
  const auto dir = s.device().temporaryDirectory();
  // A temporary file is named by joining the directory with the given name.
  EXPECT_EQ(s.device().temporaryFile("keys").path(), dir / "keys");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits of st_mode, so only the permission bits are
  // compared, and 0700 means the owner alone may read, write and search.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Files, WholeFileReadAndAtomicReplace) {
  testing::Sandbox s;
  const auto file = s.device().temporaryFile("keys");
  // Nothing has been written under this name yet, so the read gives no value.
  EXPECT_FALSE(readFile(file));
  EXPECT_FALSE(readFile(s.device().temporaryDirectory()));  // a directory is not a file
  ASSERT_TRUE(writeFileAtomically(file, std::string("first")));
  // The second write replaces the first whole, and its embedded zero byte must survive: a read
  // that stopped at the NUL would give one byte, not three.
  ASSERT_TRUE(writeFileAtomically(file, Bytes{'s', 0, 'x'}));
  EXPECT_EQ(readFile(file), (Bytes{'s', 0, 'x'}));
  // An empty write still makes a file, and it reads back as empty Bytes rather than as no value,
  // so an empty file is kept distinct from a missing one.
  ASSERT_TRUE(writeFileAtomically(file.path(), std::string()));
  EXPECT_EQ(readFile(file.path()), Bytes{});
  // After a relaunch the zero-length file is still there and still reads as empty.
  s.relaunch();
  EXPECT_EQ(readFile(s.device().temporaryFile("keys")), Bytes{});
}

TEST(Files, ByPathLinksAreFollowedInAFolderNever) {
  testing::Sandbox s;
  const auto target = s.device().temporaryFile("target");
  const auto link = s.device().temporaryFile("link");
  ASSERT_TRUE(writeFileAtomically(target, std::string("12345")));
  fs::create_symlink(target.path(), link.path());
  // Given a bare path, the read follows the symbolic link to its target; given the file object on
  // the next line, the same link is refused.
  EXPECT_EQ(readFile(link.path()), toBytes("12345"));
  EXPECT_FALSE(readFile(link));
  // The second argument is an inclusive maximum: five bytes pass a bound of 5 and fail a bound of
  // 4.
  EXPECT_EQ(readFile(target, 5), toBytes("12345"));
  EXPECT_FALSE(readFile(target.path(), 4));
  const auto fifo = s.device().temporaryFile("fifo");
  ASSERT_EQ(::mkfifo(fifo.path().c_str(), 0600), 0);
  EXPECT_FALSE(readFile(fifo.path()));  // at once, not waiting for a writer
}

TEST(Files, ReadTellsMissingUnreadableAndDamagedApart) {
  testing::Sandbox s;
  const auto dir = s.device().temporaryDirectory();
  auto at = [&](const char* name) { return s.device().temporaryFile(name); };
  ASSERT_TRUE(writeFileAtomically(at("file"), std::string("12345")));
  ASSERT_TRUE(writeFileAtomically(at("shared"), std::string("123")));
  // A second hard link from outside the temporary directory raises the link count of "shared" to
  // 2, which the read counts as damage.
  fs::create_hard_link(dir / "shared", s.device().root() / "other-name");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(writeFileAtomically(at("locked"), std::string("kept")));
  // Mode 0 only stops an unprivileged reader, so this file is checked in the child further down,
  // not in the table.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
  struct Case {
    const char* name;
    ReadFault fault;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"missing", ReadFault::missing, "No such file or directory"},
      {"link", ReadFault::damaged, "it is a symbolic link"},
      {"shared", ReadFault::damaged, "it has more than one hard link"},
      {"folder", ReadFault::damaged, "it is not a regular file"},
      {"fifo", ReadFault::damaged, "it is not a regular file"},
      {"file", ReadFault::damaged, "it is larger than 4 bytes"},
  };
  for (const auto& c : cases) {
    std::string why;
    // The fault is preset to a value no case expects, so each case proves the read wrote its own
    // fault; "missing" is checked against it too.
    ReadFault fault = ReadFault::unreadable;
    // The bound of 4 refuses "file" for its five bytes, while "shared", at three bytes, is refused
    // for its link count alone.
    EXPECT_FALSE(readFile(at(c.name), 4, &why, &fault)) << c.name;
    EXPECT_EQ(fault, c.fault) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
  // permissions hold only for a user who is not root: read in a child as one, who can reach the
  // folder and read the other files in it
  for (fs::path p = dir; p != s.device().root().parent_path().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::others_exec);
  // "file" is made readable to others so the child's first read shows that access works, and the
  // later refusal comes from the mode of "locked".
  ASSERT_EQ(::chmod((dir / "file").c_str(), 0644), 0);
  const std::string result = testing::runAsUnprivilegedUser([&] {
    if (!readFile(dir / "file")) return std::string("cannot read a readable file");
    std::string why;
    // Preset to missing, so only a fault the read actually sets to unreadable gives the expected
    // prefix.
    ReadFault fault = ReadFault::missing;
    if (readFile(at("locked"), 4, &why, &fault)) return std::string("read a locked file");
    return std::string(fault == ReadFault::unreadable ? "unreadable: " : "other: ") + why;
  });
  // The reason is the system's text for a permission error, passed through unchanged.
  EXPECT_EQ(result, "unreadable: Permission denied");
}

// A write goes where the folder was when it was opened, under a temporary name no earlier write
// left behind (one of a process that had this process's pid, say), and never writes through a
// name that another file shares.
TEST(Files, AnAtomicWriteStaysInItsFolderAndNeverMeetsALeftover) {
  testing::Sandbox s;
  const auto dir = s.device().temporaryDirectory();
  const auto outside = s.device().root().parent_path() / "outside";
  fs::create_directories(outside);
  // Sixty-four leftovers take the temporary names this process would try first,
  // ".keys.tmp.<pid>.0" to ".63", so the write has to find a name none of them holds.
  for (int n = 0; n < 64; ++n)
    ASSERT_TRUE(writeFileAtomically(dir / (".keys.tmp." + std::to_string(::getpid()) + "." + std::to_string(n)),
                                    std::string("left")));
  ASSERT_TRUE(writeFileAtomically(outside / "shared", std::string("outside")));
  // "keys" now shares its inode with a file outside the folder; the check after the write shows
  // the name was replaced rather than written through.
  fs::create_hard_link(outside / "shared", dir / "keys");
  const auto file = s.device().temporaryFile("keys");
  std::string error;
  EXPECT_TRUE(writeFileAtomically(file, std::string("new"), &error)) << error;
  EXPECT_EQ(readFile(outside / "shared"), toBytes("outside"));
  // the folder moved and a link put where it was: the write still lands in the folder itself
  fs::rename(dir, s.device().root() / "tmp-moved");
  // The old path now leads, through a symbolic link, to the outside folder, while the file object
  // still refers to the folder opened earlier.
  fs::create_directory_symlink(outside, dir);
  EXPECT_TRUE(writeFileAtomically(file, std::string("newer"), &error)) << error;
  EXPECT_EQ(readFile(s.device().root() / "tmp-moved" / "keys"), toBytes("newer"));
  // Nothing is created through the link, so the outside folder gains no "keys".
  EXPECT_FALSE(fs::exists(outside / "keys"));
  // Removing the path deletes only the symbolic link, and the rename puts the real folder back at
  // its old path.
  fs::remove(dir);
  fs::rename(s.device().root() / "tmp-moved", dir);
}

TEST(Files, WriteIntoMissingDirectoryFailsWithAReason) {
  testing::Sandbox s;
  std::string error;
  EXPECT_FALSE(writeFileAtomically(s.device().temporaryDirectory() / "no" / "such", std::string("x"), &error));
  // Only the phrase is checked, so any detail the error adds after it is free to change.
  EXPECT_NE(error.find("cannot open the folder"), std::string::npos) << error;
}

// The name whose write a temporary is: none for any other name.
TEST(Files, AtomicWriteTemporariesAreRecognisedByName) {
  // A temporary is a dot, then the target, then ".tmp.", then two runs of decimal digits. The
  // target may itself begin with a dot or contain ".tmp", and the last ".tmp." is the one that
  // splits. A missing leading dot, letters in the first number, an empty second number, an empty
  // target or a different word are all rejected.
  for (const auto& [name, target] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {".keys.tmp.12.0", "keys"},
           {".com.orvane.vpn.json.tmp.1.4", "com.orvane.vpn.json"},
           {".keys.tmp.123456789012.3", "keys"},
           {"..device-lock.tmp.1.2", ".device-lock"},
           {".a.tmp.tmp.1.2", "a.tmp"},
           {"keys.tmp.12.0", std::nullopt},
           {".keys.tmp.x12.0", std::nullopt},
           {".keys.tmp.12.", std::nullopt},
           {".tmp.12.0", std::nullopt},
           {".keys.temp.12.0", std::nullopt},
       }) {
    // The two functions must agree: a name is a temporary exactly when a target can be taken from
    // it.
    EXPECT_EQ(isAtomicWriteTemporary(name), target.has_value()) << name;
    EXPECT_EQ(atomicWriteTarget(name), target) << name;
  }
}

// A mode is changed on the entry itself: a link there is refused, and what it leads to is left as
// it was.
TEST(Files, ChangingAModeNeverFollowsALink) {
  testing::Sandbox s;
  const auto dir = s.device().temporaryDirectory();
  const auto outside = s.device().root().parent_path() / "outside-mode";
  fs::create_directories(outside);
  fs::permissions(outside, fs::perms(0755));
  fs::create_directory(dir / "closed");
  // The directory has no permission bits at all, yet its mode can still be changed through the
  // folder's descriptor.
  fs::permissions(dir / "closed", fs::perms::none);
  fs::create_directory_symlink(outside, dir / "link");
  auto folder = Folder::open(dir);
  EXPECT_TRUE(changeModeAt(folder->descriptor(), "closed", 0700));
  EXPECT_EQ(fs::status(dir / "closed").permissions(), fs::perms(0700));
  // errno is cleared first so that the checks below read only what this call set.
  errno = 0;
  EXPECT_FALSE(changeModeAt(folder->descriptor(), "link", 0));
  // Either error is accepted as the refusal of a mode change on a symbolic link.
  EXPECT_TRUE(errno == ELOOP || errno == EOPNOTSUPP) << std::strerror(errno);
  // The folder the link leads to keeps its 0755 mode.
  EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0755));
  EXPECT_FALSE(changeModeAt(folder->descriptor(), "missing", 0700));
  EXPECT_EQ(errno, ENOENT);
  // The outside folder lies above the sandbox root, so it is removed by hand.
  fs::remove_all(outside);
}

}  // namespace
}  // namespace platform
