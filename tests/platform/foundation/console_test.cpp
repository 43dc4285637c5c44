#include "platform/foundation/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace platform {
namespace {

// Standard output on what `open` gives; each case runs in a child of its own, since what the
// console has met stays met for the rest of the process.
void onStandardOutput(const std::function<int()>& open) {
  std::signal(SIGPIPE, SIG_IGN);  // as the programs have it: a write fails instead
  const int fd = open();
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(99);
}

int devFull() { return ::open("/dev/full", O_WRONLY); }

int readerGone() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

int regularFile() { return ::fileno(std::tmpfile()); }

struct OutputCase {
  const char* name;
  std::function<int()> open;
  int status;
  const char* line;  // on standard error
};

TEST(ConsoleDeathTest, ALineThatCannotBeWrittenIsReportedWithItsReason) {
  const OutputCase cases[] = {
      {"a full disk", devFull, 1, "^test: cannot write standard output: No space left on device\n$"},
      {"a reader gone", readerGone, 141, "^test: standard output closed\n$"},
      {"a file", regularFile, 0, "^$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          onStandardOutput(c.open);
          console("a line");
          console("another");
          std::_Exit(reportConsoleLoss("test"));
        },
        ::testing::ExitedWithCode(c.status), c.line)
        << c.name;
  }
}

// What stdio still holds is lost only when the program closes standard output at its end.
TEST(ConsoleDeathTest, ClosingReportsWhatWasLostAtTheEnd) {
  EXPECT_EXIT(
      {
        onStandardOutput(devFull);
        std::fputs("usage: test\n", stdout);
        if (reportConsoleLoss("test") != 0) std::_Exit(98);
        std::_Exit(closeConsole("test"));
      },
      ::testing::ExitedWithCode(1), "^test: cannot write standard output: No space left on device\n$");
  EXPECT_EXIT(
      {
        onStandardOutput(regularFile);
        std::fputs("usage: test\n", stdout);
        std::_Exit(closeConsole("test"));
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace platform
