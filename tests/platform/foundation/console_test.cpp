#include "platform/foundation/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace platform {
namespace {

// Standard output on what `open` gives; each case runs in a child of its own, since what the
// console has met stays met for the rest of the process.
void onStandardOutput(const std::function<int()>& open) {
  if (!openStandardStreams("test")) std::_Exit(99);  // as the programs begin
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

// A file already as large as the process may make files.
int fileAtItsLimit() {
  constexpr rlim_t kLimit = 4096;
  const int fd = regularFile();
  const std::string filler(kLimit, 'x');
  if (::write(fd, filler.data(), filler.size()) != static_cast<ssize_t>(kLimit)) return -1;
  const rlimit limit{kLimit, kLimit};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? fd : -1;
}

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
      {"a file at its size limit", fileAtItsLimit, 1, "^test: cannot write standard output: File too large\n$"},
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

// A pipe whose reader has stopped reading, full: a line written there waits.
int fullPipe(int& readEnd) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  readEnd = ends[0];
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const std::string chunk(4096, 'x');
  while (::write(ends[1], chunk.data(), chunk.size()) > 0) {
  }
  ::fcntl(ends[1], F_SETFL, 0);
  return ends[1];
}

// After an interrupt, a line waits for its reader only so long: the program can end however the
// reader is doing. A reader that catches up in time still gets the line.
TEST(ConsoleDeathTest, AnInterruptEndsTheWaitForAReaderThatDoesNotRead) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool readerCatchesUp;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {"the reader catches up", true, 0, "^$"},
      {"the reader never reads", false, 1, "^test: cannot write standard output: Resource temporarily unavailable\n$"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          ::alarm(10);  // a line that waits for good ends the child otherwise
          int readEnd = -1;
          onStandardOutput([&] { return fullPipe(readEnd); });
          std::thread other([&] {
            std::this_thread::sleep_for(200ms);
            interruptConsole();
            if (!c.readerCatchesUp) return;
            std::this_thread::sleep_for(100ms);
            std::string seen;
            char buffer[4096];
            while (seen.find("a line\n") == std::string::npos) {
              const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
              if (n <= 0) std::_Exit(95);
              seen.append(buffer, static_cast<std::size_t>(n));
            }
          });
          const auto start = std::chrono::steady_clock::now();
          console("a line");
          const auto waited = std::chrono::steady_clock::now() - start;
          other.join();
          // the whole grace when nobody reads, and no more than about a second
          if (waited > 2s || (!c.readerCatchesUp && waited < 650ms)) std::_Exit(96);
          console("another");
          std::_Exit(reportConsoleLoss("test"));
        },
        ::testing::ExitedWithCode(c.status), c.line)
        << c.name;
  }
}

}  // namespace
}  // namespace platform
