#pragma once

#include <functional>
#include <string>

#include "platform/https_server/server.h"

namespace platform::testing {

// What the tests' wrappers of a server's handlers share (see RequestRecorder, RequestGate).

using HandlerWrapping = std::function<https_server::Server::Handler(https_server::Server::Handler)>;

// Puts `wrapping` of the handler `server` has for this method and path in its place. The slot holds
// no handler for a moment: wrap before such a request is sent.
void wrapHandler(https_server::Server& server, std::string method, std::string path, const HandlerWrapping& wrapping);

// Hands the request on to `handler`; with none, 404, as the server answers a path without one.
https_server::Reply handOn(const https_server::Server::Handler& handler, const https_server::Request& request);

}  // namespace platform::testing
