#include "platform/testing/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::Sandbox;

// The temporary directory, for this test alone: a folder of its own named in TMPDIR.
class OwnTemporaryDirectory {
 public:
  OwnTemporaryDirectory()
      : path_(fs::path(::testing::TempDir()) / ("orvane-sandbox-tmp-" + std::to_string(::getpid()))) {
    if (const char* was = std::getenv("TMPDIR")) was_ = was;
    fs::remove_all(path_);
    fs::create_directories(path_);
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~OwnTemporaryDirectory() {
    if (was_) ::setenv("TMPDIR", was_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    fs::remove_all(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::optional<std::string> was_;
};

// A sandbox in a child process that lives until end() and then ends without its destructor, as
// a death test's child does.
class SandboxInChild {
 public:
  SandboxInChild() {
    int toParent[2], toChild[2];
    if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(toParent[0]);
      ::close(toChild[1]);
      Sandbox sandbox;
      const std::string root = sandbox.device().root().parent_path().string();
      if (::write(toParent[1], root.data(), root.size()) != static_cast<ssize_t>(root.size())) ::_exit(1);
      ::close(toParent[1]);
      char byte;  // nothing comes: the read ends when the parent closes its end
      while (::read(toChild[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    ending_ = toChild[1];
    char buf[4096];
    std::string root;
    for (ssize_t n; (n = ::read(toParent[0], buf, sizeof buf)) > 0;) root.append(buf, static_cast<std::size_t>(n));
    ::close(toParent[0]);
    root_ = root;
  }
  ~SandboxInChild() { end(); }

  const fs::path& root() const { return root_; }
  void end() {
    if (ending_ < 0) return;
    ::close(ending_);
    ending_ = -1;
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_ = -1;
  int ending_ = -1;
  fs::path root_;
};

void write(const fs::path& file, const std::string& text = "x") { std::ofstream(file, std::ios::binary) << text; }

void makeOld(const fs::path& path) {
  const std::time_t hourAgo = std::time(nullptr) - 3600;
  const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A folder as a sandbox leaves it: its marker and a device with a file.
fs::path sandboxLike(const fs::path& folder) {
  fs::create_directories(folder / "device" / "Library");
  write(folder / Sandbox::kMarkerFileName, "");
  write(folder / "device" / "Library" / "file");
  return folder;
}

// A new sandbox removes what sandboxes whose process ended left, and only that: a folder of this
// user, a real directory, unlocked, holding the sandbox's marker (or nothing, after a minute).
TEST(SandboxLeftovers, OnlyWhatASandboxWhoseOwnerEndedLeftIsRemoved) {
  OwnTemporaryDirectory tmp;
  SandboxInChild child;  // first: this process has no threads of its own yet
  ASSERT_TRUE(fs::exists(child.root() / Sandbox::kMarkerFileName)) << child.root();
  const fs::path outside = tmp.path() / "outside";
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"another process's live sandbox", [&] { return child.root(); }, true},
      {"a sandbox whose owner ended", [&] { return sandboxLike(tmp.path() / "orvane-test-ended1"); }, false},
      {"another user's",
       [&] {
         const auto folder = sandboxLike(tmp.path() / "orvane-test-theirs");
         for (const auto& entry : fs::recursive_directory_iterator(folder))
           ::lchown(entry.path().c_str(), platform::testing::kUnprivilegedUser, platform::testing::kUnprivilegedUser);
         ::lchown(folder.c_str(), platform::testing::kUnprivilegedUser, platform::testing::kUnprivilegedUser);
         return folder;
       },
       true},
      {"a link to an ended owner's sandbox",
       [&] {
         sandboxLike(outside);
         fs::create_directory_symlink(outside, tmp.path() / "orvane-test-link01");
         return tmp.path() / "orvane-test-link01";
       },
       true},
      {"a folder without the marker",
       [&] {
         fs::create_directories(tmp.path() / "orvane-test-nomark" / "device");
         write(tmp.path() / "orvane-test-nomark" / "notes");
         return tmp.path() / "orvane-test-nomark";
       },
       true},
      {"a marker that is a link",
       [&] {
         const fs::path folder = tmp.path() / "orvane-test-linked";
         fs::create_directories(folder);
         write(tmp.path() / "marker", "");
         fs::create_symlink(tmp.path() / "marker", folder / Sandbox::kMarkerFileName);
         return folder;
       },
       true},
      {"an empty folder just made (its maker may not have locked it yet)",
       [&] {
         fs::create_directory(tmp.path() / "orvane-test-fresh1");
         return tmp.path() / "orvane-test-fresh1";
       },
       true},
      {"an empty folder an hour old", [&] {
         fs::create_directory(tmp.path() / "orvane-test-empty1");
         makeOld(tmp.path() / "orvane-test-empty1");
         return tmp.path() / "orvane-test-empty1";
       },
       false},
  };
  std::vector<fs::path> made;
  for (const auto& c : cases) made.push_back(c.make());
  if (::geteuid() != 0) made[2].clear();  // only root can make another user's folder
  { const Sandbox sandbox; }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (made[i].empty()) continue;
    EXPECT_EQ(fs::exists(fs::symlink_status(made[i])), cases[i].kept) << cases[i].name;
  }
  EXPECT_TRUE(fs::exists(child.root() / "device")) << "the live sandbox was emptied";
  EXPECT_TRUE(fs::exists(outside / Sandbox::kMarkerFileName)) << "the link was followed";
  EXPECT_TRUE(fs::exists(outside / "device" / "Library" / "file")) << "the link was followed";

  // once its process has ended, the child's sandbox is a leftover like any other
  child.end();
  { const Sandbox sandbox; }
  EXPECT_FALSE(fs::exists(child.root()));
}

}  // namespace
