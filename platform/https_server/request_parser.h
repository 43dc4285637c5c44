#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/https_server/message.h"

namespace platform::https_server {

// What one request may hold. Every byte of it counts against one of these: the head's request
// line, field lines and empty lines with their line ends; each chunk-size line with its
// extensions; the trailer lines.
struct RequestBounds {
  std::size_t head;       // the request line and the fields, up to and with the empty line
  std::size_t fields;     // fields of the head and trailers together
  std::size_t body;       // the body as it is handed on (chunked: decoded)
  std::size_t chunkLine;  // one chunk-size line, extensions and line end included
  std::size_t trailers;   // the trailer lines after a chunked body, with the empty line
};

// Reads one HTTP/1.1 request from its bytes as they arrive, in pieces of any size. What it holds
// never exceeds its bounds: an unfinished line is kept only while it fits the room left for it, so
// a line that never ends is refused when that room is gone, not when it ends. A request that
// breaks the grammar or a bound is refused with the status to answer:
//   414 a request line that does not end within the head's bound; 431 a head or trailers past their
//   bound, or too many fields; 413 a declared length or chunks past the body's bound; 501 a
//   transfer coding other than chunked; 505 a version other than HTTP/1.x; 400 anything else
//   malformed: a line ending in a bare LF, a control character in a line, a folded field, a field
//   name that is no token, Host twice (or none in HTTP/1.1), Content-Length twice or not digits,
//   Content-Length with Transfer-Encoding, Transfer-Encoding in HTTP/1.0, chunked twice, a chunk
//   size that is no number, chunk data without its line end, a chunk-size line past its bound, a
//   target with a scheme other than http or https or without an authority.
// A target in absolute form ("https://HOST:PORT/path?query") is taken as its path and query.
class RequestParser {
 public:
  enum class Stage {
    head,     // the head is still arriving
    body,     // the head is complete; the body is arriving
    done,     // the request is complete
    refused,  // see refusal()
  };

  explicit RequestParser(const RequestBounds& bounds) : bounds_(bounds) {}

  // Takes what it can of `bytes` and says how many it took. It stops at the end of the head (so
  // that the head can be looked at before its body is read), at the end of the request (what
  // follows is the next one's), and at a refusal.
  std::size_t feed(std::string_view bytes);

  Stage stage() const { return stage_; }
  int refusal() const { return refusal_; }

  // Once the head is complete: the request without its body.
  const Request& request() const { return request_; }
  // Whether a body is still to come.
  bool bodyExpected() const { return stage_ == Stage::body; }
  // Once the head is complete: the most its body will hold, its declared length or (chunked) the
  // bound; it never holds more, however the body arrives.
  std::size_t bodyRoom() const { return bodyRoom_; }
  // Whether the client waits for "100 Continue" before it sends the body.
  bool expectsContinue() const { return expectsContinue_; }
  // Whether the connection may carry another request after this one, as the client asked.
  bool keepAlive() const { return keepAlive_; }
  // Whether an HTTP/1.0 client asked to keep the connection: it must then be told so.
  bool keepAliveAsked() const { return keepAlive_ && minorVersion_ == 0; }

  // The complete request, its trailers apart from its head's fields; the parser is spent.
  Request take() { return std::move(request_); }

 private:
  enum class Part { requestLine, fields, length, chunkSize, chunkData, chunkEnd, trailers };

  std::size_t takeLine(std::string_view bytes);
  std::size_t takeBody(std::string_view bytes);
  void lineEnded();
  void requestLine(std::string_view line);
  void field(std::string_view line);
  void headEnded();
  void chunkSize(std::string_view line);
  void refuse(int status);

  const RequestBounds bounds_;
  Stage stage_ = Stage::head;
  Part part_ = Part::requestLine;
  int refusal_ = 0;
  std::string line_;            // the line that is arriving, its line end included
  std::size_t headBytes_ = 0;   // of lines already ended
  std::size_t trailerBytes_ = 0;
  std::uint64_t left_ = 0;      // of a body of declared length, or of the current chunk
  std::size_t bodyRoom_ = 0;
  int minorVersion_ = 1;
  bool keepAlive_ = true;
  bool expectsContinue_ = false;
  Request request_;
};

}  // namespace platform::https_server
