/*
 * Replaces a server's handler with a wrapping of it, and passes requests on to a handler that may
 * be absent.
 */
#include "platform/testing/wrapped_handler.h"

#include <utility>

namespace platform::testing {

void wrapHandler(https_server::Server& server, std::string method, std::string path, const HandlerWrapping& wrapping) {
  // The slot's previous handler comes back from on(); it may be empty, which handOn answers with
  // 404.
  auto current = server.on(method, path, nullptr);
  server.on(std::move(method), std::move(path), wrapping(std::move(current)));
}

https_server::Reply handOn(const https_server::Server::Handler& handler, const https_server::Request& request) {
  if (handler) return handler(request);
  https_server::Reply notFound;
  notFound.status = 404;
  return notFound;
}

}  // namespace platform::testing
