#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/files.h"
#include "platform/https_server/message.h"

namespace platform::https_server {

// An HTTPS server on 127.0.0.1, which any local user can reach, so it bounds what a client can
// make it hold, counting every byte itself as it arrives (see RequestParser): a connection reads
// into a buffer of fixed size and never holds more of a request than the bounds below. Its
// certificate is made at start (see ServedCertificate); the authority's is written as a file (see
// CertificateFile) for clients to trust.
//
// A request head (its line, fields and empty lines) past kMaxRequestHead, or more than
// kMaxRequestFields fields, is answered 431 (414 when its request line alone goes past it); a
// body past kMaxRequestBody 413 (a declared length before any of the body is read, also to a
// client waiting for 100-continue; a chunked body as it reaches the bound); trailers past
// kMaxRequestTrailers 431; a chunk-size line past kMaxChunkLine 400; a Content-Encoding other than
// identity 415 before the body is read; a transfer coding other than chunked 501; a malformed
// request 400 (Host twice, or none in HTTP/1.1, and Transfer-Encoding in HTTP/1.0 included).
// After a refusal the connection closes. A connection must deliver a complete request head within
// the head deadline from accept (the TLS handshake included), however it trickles in; its body
// within the body deadline from its head; a kept-alive connection its next head within the idle
// timeout; each write must go out within the write deadline. The bodies of all requests together
// hold at most `maxBodiesHeld`: a body takes its room (its declared length; a chunked one, the
// bound) before any of it is read, and gives it back when its request's handling has ended; one
// that finds too little left waits unread, in turn, its deadline running. At most
// `maxConnections` are held: at the bound, a new one closes the one that has waited longest on
// its client (for a complete request, head or body, or to take a reply), or is itself closed when
// none is waiting: one whose request is being handled is never cut. Connections are kept alive as
// HTTP/1.1 and the client ask; the last reply on one says "Connection: close".
//
// Waiting costs no thread: I/O runs on one thread of its own, and only a complete request goes
// to a handler, on a pool of workers. Handlers are set per method and path: a request for a path
// no handler has gets 404, one for a path with handlers of other methods 405 with "Allow" naming
// them; a handler that throws, 500. What handlers share must be thread-safe. A handler may give
// its reply later, from any thread (see Reply::later and Responder). Whatever throws on the
// server's threads ends one connection at most, never the process. The destructor ends every
// connection, replies held back included, and waits for handlers that are running.
class Server {
 public:
  using Handler = std::function<Reply(const Request&)>;

  // Far above anything the application sends (about a kilobyte).
  static constexpr std::size_t kMaxRequestBody = std::size_t{1} << 20;
  static constexpr std::size_t kMaxRequestHead = std::size_t{64} << 10;
  // Far above what any client sends (a score or so).
  static constexpr std::size_t kMaxRequestFields = 100;
  // Nothing the application sends has trailers or chunk extensions.
  static constexpr std::size_t kMaxRequestTrailers = std::size_t{8} << 10;
  static constexpr std::size_t kMaxChunkLine = std::size_t{4} << 10;
  // Twice the workers' worth of bodies of the bound: handlers are kept busy while the next are read.
  static constexpr std::size_t kMaxRequestBodiesHeld = 16 * kMaxRequestBody;

  struct Options {
    // What it is, as its errors name it: "cannot start the HTTPS server's worker threads: ..."
    std::string name = "the HTTPS server";
    int port = 0;  // any free one
    // none: a folder of its own in the temporary directory (see CertificateFile)
    std::shared_ptr<const Folder> certificateFolder = nullptr;
    std::string ownFolderPrefix = "orvane-https-";
    std::chrono::milliseconds headDeadline{10'000};
    std::chrono::milliseconds idleTimeout{5'000};
    std::chrono::milliseconds bodyDeadline{10'000};
    std::chrono::milliseconds writeDeadline{10'000};
    std::size_t maxConnections = 256;
    std::size_t maxBodiesHeld = kMaxRequestBodiesHeld;
    std::size_t workers = 8;
  };

  // std::runtime_error when it cannot listen, keep its certificate or make its event loop;
  // ThreadStartError when one of its threads cannot start. Nothing it started is left then: its
  // threads are joined and its own certificate folder removed.
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  // "https://127.0.0.1:PORT" followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery = "/") const;
  // The authority's certificate, to trust.
  const std::filesystem::path& certificateFile() const;
  // The same, through the folder it was written in.
  FileAt certificate() const;

  // Replaces any handler of the same method and path, and gives it back (empty when there was
  // none); safe while serving.
  Handler on(std::string method, std::string path, Handler handler);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::https_server
