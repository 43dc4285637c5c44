#pragma once

#include <chrono>
#include <cstddef>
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
  std::string path;                  // as sent, without the query
  std::optional<std::string> query;  // what follows "?", as sent
  Headers headers;                   // in the order received, names as sent
  Bytes body;

  // The first field of that name, in any case.
  std::optional<std::string> header(std::string_view name) const;
};

// One step of a reply that is not written whole: the server carries the steps out in order,
// without holding a worker.
struct Step {
  enum class Kind {
    write,  // these bytes as they are
    pause,  // nothing for this long (a stop cuts it short)
    close,  // the end: a clean close
    reset,  // the end: a reset
  };
  Kind kind = Kind::close;
  std::string bytes;
  std::chrono::milliseconds duration{0};

  static Step write(std::string bytes) { return {Kind::write, std::move(bytes), {}}; }
  static Step pause(std::chrono::milliseconds duration) { return {Kind::pause, {}, duration}; }
  static Step close() { return {Kind::close, {}, {}}; }
  static Step reset() { return {Kind::reset, {}, {}}; }
};

// A complete reply (status, headers and body; Content-Length is added), or, when `steps` is not
// empty, those steps in its place, after which the connection ends (a clean close unless a step
// says otherwise).
struct Reply {
  int status = 200;
  Headers headers;
  Bytes body;
  std::vector<Step> steps;
};

// A reply's head as it goes out: the status line, the headers given, Content-Length when one is
// declared, "Connection: close" when it is the last on its connection, and the empty line.
std::string replyHead(int status, const Headers& headers, std::optional<std::size_t> contentLength, bool last);

// The same reply, held back `delay` before any of it goes out; it is then the connection's last.
Reply delayed(Reply reply, std::chrono::milliseconds delay);

}  // namespace platform::https_server
