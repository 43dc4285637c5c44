#pragma once

#include <filesystem>
#include <memory>

#include "platform/foundation/device.h"
#include "platform/https_server/server.h"
#include "tools/local_service.h"
#include "tools/session_script.h"
#include "tools/signal_watcher.h"

namespace orvane_session {

struct SessionOptions {
  Script script;  // shared with the runner, never copied
  bool virtualTime = false;
};

// The device a session runs on, opened first (a directory another session holds is refused
// before anything starts), and the local service it talks to, on a server of its own. The service
// remembers the installs it has seen on the device, so a later run gets its token back; its
// certificate lives on the device, where the next run replaces it whatever ended this one; its
// files say their damage as the device's other files do.
// std::runtime_error, with a one-line reason, when the device or the service cannot be used.
struct SessionDevice {
  explicit SessionDevice(const std::filesystem::path& directory);

  const std::shared_ptr<platform::Device> device;
  platform::https_server::Server server;
  orvane_service::LocalService service;
};

// Runs the application on the device against the local service, one step after another, and
// prints what the screen shows after each; the last lines say how the session ended. The exit
// status: 0 when every step went through, 1 when one did not or standard output could not be
// written, 128 + the signal when interrupted (141, as for SIGPIPE, when standard output lost its
// reader).
int runSession(const SessionOptions& options, SessionDevice& on, const char* programName,
               orvane_tools::SignalWatcher& signals);

}  // namespace orvane_session
