// The maker's service on this machine, from one command: orvane-service [--port N] [--fixtures DIR]
#include <charconv>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "platform/foundation/console.h"
#include "tools/local_service.h"
#include "tools/signal_watcher.h"

namespace {

constexpr const char* kUsage =
    "usage: orvane-service [--port N] [--fixtures DIR]\n"
    "Serves the maker's exchange on https://127.0.0.1:N/data/server/ (N: 0 or left out for any free\n"
    "port) from the fixtures in DIR, with a certificate made at start, until SIGINT or SIGTERM.\n";

int usageError(const std::string& what) {
  // the one line stays in sight: the usage is one --help away
  std::fprintf(stderr, "orvane-service: %s\nTry 'orvane-service --help' for more information.\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // its lines would go nowhere, and its certificate folder's files would take their numbers
  if (!platform::openStandardStreams("orvane-service")) return 1;
  // locked while it runs; one a killed run left is removed by the next (see CertificateFile)
  platform::https_server::Server::Options serverOptions{.ownFolderPrefix = "orvane-service-"};
  orvane_service::LocalService::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return platform::closeConsole("orvane-service");
    }
    if (arg == "--port") {
      if (i + 1 >= argc) return usageError("--port needs a number from 0 to 65535");
      const std::string text = argv[++i];
      int port = -1;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        return usageError("--port needs a number from 0 to 65535, not \"" + text + "\"");
      serverOptions.port = port;
    } else if (arg == "--fixtures") {
      if (i + 1 >= argc) return usageError("--fixtures needs a directory");
      options.fixtures = argv[++i];
    } else {
      return usageError("unknown argument \"" + arg + "\"");
    }
  }

  try {
    // before any other thread: each one made after it leaves the interrupts to it
    orvane_tools::SignalWatcher ending(orvane_tools::SignalWatcher::Output::ignored);
    platform::https_server::Server server = orvane_service::LocalService::makeServer(serverOptions, options);
    orvane_service::LocalService service(server, options);
    platform::console("orvane-service: listening on https://" + service.host() + "/data/server/");
    platform::console("orvane-service: certificate authority " + service.certificateFile().string());
    // a service nobody can find is no use
    if (const int status = platform::reportConsoleLoss("orvane-service")) return status;
    ending.wait();
    platform::console("orvane-service: stopped");
  } catch (const std::bad_alloc&) {
    platform::consoleError("orvane-service: cannot run the service: out of memory");
    return 1;
  } catch (const std::exception& e) {
    platform::consoleError(std::string("orvane-service: ") + e.what());
    return 1;
  }
  return platform::closeConsole("orvane-service");
}
