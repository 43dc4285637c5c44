#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One whole line on standard output, never interleaved with another thread's line; the current
// process's observer, when it has one, sees it too. Once standard output is closed or a line
// could not be written (below), lines are no longer written there. A reader that does not read
// holds the line back until it does, or until an interrupt's grace is over (interruptConsole).
void console(std::string_view line);

// One whole line on standard error, held back by a reader that does not read as console's are;
// when it cannot be written, nothing more can be said about it.
void consoleError(std::string_view line);

// The program is ending on an interrupt: from now on, a line that its stream has not taken half a
// second after this call is dropped, so that a reader that has stopped reading cannot keep the
// program from ending. A line of standard output dropped so counts as a failed write (EAGAIN),
// and no later line is written there. The first call counts. Safe from any thread.
void interruptConsole();

// Whether standard output has lost its reader (a pipe or a socket closed at its other end): a line
// met EPIPE, or a look without writing finds it so now. Safe from any thread.
bool consoleClosed();

// Why a line could not be written to standard output, when it failed for another reason than a
// lost reader (a full disk, an I/O error): the first error's text. Safe from any thread.
std::optional<std::string> consoleWriteFailure();

// When standard output lost what was written there, says so on standard error in one line and
// returns the exit status: 141 and "PROGRAM: standard output closed" for a lost reader, 1 and
// "PROGRAM: cannot write standard output: REASON" for any other error; 0 when nothing was lost.
int reportConsoleLoss(std::string_view program);

// A program's last word on standard output before it exits: flushes and closes it, so that an
// error only the end reveals (what stdio still held, a file system that reports at close) counts
// too, then reportConsoleLoss. Nothing is written there afterwards.
int closeConsole(std::string_view program);

// Opens closed standard streams on /dev/null, so that no file opened later (a device file, a
// certificate) takes their number and receives what is meant for them, and ignores SIGPIPE and
// SIGXFSZ, so that a write to a reader that has gone or past the file size limit fails (and is
// said, above) instead of ending the program. When standard output was closed, false, with one
// line on standard error: "PROGRAM: cannot write standard output: Bad file descriptor". First
// thing in main, before any other thread.
bool openStandardStreams(std::string_view program);

// A programming error: the message goes to standard error, then the program stops.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace platform
