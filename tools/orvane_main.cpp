// OrvaneVPN, headless: the application on a device directory against a local stand-in of the
// maker's service, driven by a script of steps (see kUsage).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/console.h"
#include "tools/session.h"
#include "tools/signal_watcher.h"

namespace {

constexpr const char* kUsage =
    "usage: orvane [--device DIR] [--script FILE] [--virtual-time]\n"
    "Runs OrvaneVPN headless on a device directory against a local stand-in of the maker's service,\n"
    "and acts on its screens step by step, printing what the screen shows after each step. Without\n"
    "--script it runs the default session:\n"
    "  wait-home, wait-list, bring-down, swipe, wait-connected, picker, pick other, wait-connected,\n"
    "  swipe, wait-disconnected, settings, close-settings\n"
    "\n"
    "  --device DIR    the device directory; without it $ORVANE_DEVICE (when set and not empty),\n"
    "                  and without that orvane-device in the working folder\n"
    "  --script FILE   the steps, one a line; blank lines and lines starting with # are skipped;\n"
    "                  a script of more than 1 MiB is refused\n"
    "  --virtual-time  the same script on a virtual clock: waits take no time (transfers still do)\n"
    "  --help          this text\n"
    "\n"
    "Steps:\n"
    "  wait-home          until the home screen shows over the splash screen\n"
    "  wait-list          until the server list has arrived (fails with the reason when it does not)\n"
    "  bring-down         when the tunnel is up (it outlives a session), swipe it down and wait until\n"
    "                     it is disconnected; nothing when it is down\n"
    "  swipe              swipe the connect control (connects, or disconnects when connected)\n"
    "  wait-connected     until the tunnel is connected (fails with the reason once the connect\n"
    "                     has failed and no further attempt is coming, and at once when no\n"
    "                     connect is under way)\n"
    "  wait-disconnected  until the tunnel is disconnected (or has no configuration yet)\n"
    "  picker             tap the server button: the server picker opens\n"
    "  pick N|auto|other  in the picker, tap server N of \"Servers\" (from 1), the \"Auto Select\"\n"
    "                     row, or the first server other than the current one\n"
    "  cancel             close the server picker\n"
    "  settings           tap the settings button: the settings screen opens\n"
    "  close-settings     tap Close on the settings screen\n"
    "  wait SECONDS       let that much time pass (0 to 3600)\n"
    "A step acts only on the screen that shows: one covered by another screen fails. A waiting\n"
    "step gives up after 30 seconds; the session after a minute more than its steps may take (30\n"
    "seconds a step, a wait its own time). Exits 0 when every step went through, 1 with the reason\n"
    "when one did not, the script could not be read or is past 1 MiB, or standard output could not\n"
    "be written, 2 for a usage error, 130 or 143 on SIGINT or SIGTERM (a second one ends it at\n"
    "once), 141 when standard output loses its reader (orvane | head, say).\n";

// Exit status 2 is the usage error that kUsage promises; every caller returns it straight out of
// main.
int usageError(const std::string& what) {
  // the one line stays in sight: the usage is one --help away
  std::fprintf(stderr, "orvane: %s\nTry 'orvane --help' for more information.\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // a session whose every line would go nowhere is refused before it touches the device
  if (!platform::openStandardStreams("orvane")) return 1;
  // deviceDir stays empty unless --device is given, so the environment fallback below applies only
  // then. A repeated option keeps the last value given.
  orvane_session::SessionOptions options;
  std::optional<std::string> deviceDir;
  std::optional<std::string> scriptFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --help ends the parse at once with the usage on standard output, but only when it comes
    // before any bad argument: "orvane --bogus --help" stops at --bogus as a usage error.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return platform::closeConsole("orvane");
    }
    if (arg == "--device") {
      // The check covers a flag given as the last argument. Otherwise the next argument is taken
      // as the value as it stands, so "--device --script" names a directory "--script".
      if (i + 1 >= argc) return usageError("--device needs a directory");
      deviceDir = argv[++i];
    } else if (arg == "--script") {
      if (i + 1 >= argc) return usageError("--script needs a file");
      scriptFile = argv[++i];
    } else if (arg == "--virtual-time") {
      options.virtualTime = true;
    } else {
      return usageError("unknown argument \"" + orvane_session::printable(arg) + "\"");
    }
  }
  // Filled by readScript or the parser with the reason that a script was refused.
  std::string why;
  std::optional<orvane_session::Script> script;
  if (scriptFile) {
    // read and checked whole before the session starts: a bad script touches no device
    auto text = orvane_session::readScript(*scriptFile, why);
    // A script that cannot be read, or is past 1 MiB, exits 1, as the usage text says, and not 2.
    if (!text) {
      std::fprintf(stderr, "orvane: %s\n", why.c_str());
      return 1;
    }
    script = orvane_session::parseScriptText(std::move(*text), *scriptFile, why);
  } else {
    // The default session goes through the same parser as a file, so both kinds of script reach
    // the runner in one form.
    script = orvane_session::parseScript(orvane_session::defaultScript(), "the default session", why);
  }
  // A script that was read but does not parse is reported as a usage error, exit 2. This happens
  // before the signal watcher exists or the device is opened.
  if (!script) return usageError(why);
  options.script = std::move(*script);

  // as scripts/session.sh reads it: set but empty counts as not set
  const char* fromEnvironment = std::getenv("ORVANE_DEVICE");
  if (!deviceDir && fromEnvironment && *fromEnvironment) deviceDir = fromEnvironment;

  try {
    // before any other thread: each one made after it leaves the interrupts to it
    orvane_tools::SignalWatcher signals(orvane_tools::SignalWatcher::Output::watched);
    // The device is opened inside the try, so a device that cannot be opened ends in the catch
    // below with status 1.
    orvane_session::SessionDevice on(deviceDir.value_or("orvane-device"));
    const int status = orvane_session::runSession(options, on, argv[0], signals);
    // Only a session that succeeded goes through closeConsole, and its result becomes the exit
    // status. A failing status, such as 1, 130, 141 or 143, is returned as it stands.
    return status == 0 ? platform::closeConsole("orvane") : status;
  } catch (const std::bad_alloc&) {
    platform::consoleError("orvane: cannot run the session: out of memory");
    return 1;
  } catch (const std::exception& e) {
    platform::consoleError(std::string("orvane: ") + e.what());
    return 1;
  }
}
