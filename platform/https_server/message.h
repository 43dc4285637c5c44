#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/bytes.h"

namespace platform::https_server {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it.
struct Request {
  std::string method;
  std::string path;                  // as sent, without the query (of an absolute URI: its path)
  std::optional<std::string> query;  // what follows "?", as sent
  Headers headers;                   // the head's fields, in the order received, names as sent
  Headers trailers;                  // the fields after a chunked body, kept apart from the head's
  Bytes body;

  // The first field of the head of that name, in any case; never a trailer.
  std::optional<std::string> header(std::string_view name) const;
  // The first trailer field of that name, in any case.
  std::optional<std::string> trailer(std::string_view name) const;
};

class Exchange;
struct Reply;

// The way back to a request's connection for a reply given later, from any thread. The reply is
// either given whole (reply()), or written in pieces as they come and ended by close() or abort().
// Only the first end counts; what comes after it, or after the connection has ended (the client
// left, the server stopped), goes nowhere. While nothing is on its way to the client, the
// connection counts as being handled: it never gives way to another. When the last copy goes
// without an end, the connection is aborted.
class Responder {
 public:
  explicit Responder(std::shared_ptr<Exchange> exchange);

  // The whole reply, as a handler returns one (its `later` is not looked at); the connection then
  // goes on as after any reply. After pieces, it aborts instead.
  void reply(Reply reply) const;
  // Bytes of a reply written as they are, its head included (see replyHead); the connection ends
  // after the last piece.
  void write(std::string bytes) const;
  // Ends a reply written in pieces: the pieces go out, then a clean close.
  void close() const;
  // Ends the connection with a reset once what was written has gone: the client sees the reply
  // cut short.
  void abort() const;

  struct Handle;

 private:
  std::shared_ptr<Handle> handle_;
};

// A complete reply (status, headers and body; Content-Length is added). When `later` is set, the
// rest is not sent: `later` is called (on the worker that ran the handler) with the responder
// that gives the reply, then or later.
struct Reply {
  int status = 200;
  Headers headers;
  Bytes body;
  std::function<void(Responder)> later;
};

// A reply's head as it goes out: the status line, the headers given, Content-Length when one is
// declared, "Connection: close" when it is the last on its connection, and the empty line.
std::string replyHead(int status, const Headers& headers, std::optional<std::size_t> contentLength, bool last);

}  // namespace platform::https_server
