#pragma once

#include <string_view>

namespace platform {

// One whole line on standard output, never interleaved with another thread's line; the current
// process's observer, when it has one, sees it too. Once standard output is closed (below), lines
// are no longer written there.
void console(std::string_view line);

// Whether standard output has lost its reader (a pipe or a socket closed at its other end): a line
// met EPIPE, or a look without writing finds it so now. Safe from any thread.
bool consoleClosed();

// A programming error: the message goes to standard error, then the program stops.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace platform
