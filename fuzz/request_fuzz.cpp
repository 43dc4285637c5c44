// What a client sends the loopback server: the bytes after the first go to the request parser,
// whole and in pieces of the first byte's size (the outcome must not depend on how they arrive),
// then over a real TLS connection to a server on 127.0.0.1, its start in pieces of that size, after which
// the client ends its side and reads what comes back until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/https_server/request_parser.h"
#include "platform/https_server/server.h"

namespace {

using platform::https_server::Reply;
using platform::https_server::Request;
using platform::https_server::RequestParser;
using platform::https_server::Server;

constexpr platform::https_server::RequestBounds kBounds{.head = Server::kMaxRequestHead,
                                                        .fields = Server::kMaxRequestFields,
                                                        .body = Server::kMaxRequestBody,
                                                        .chunkLine = Server::kMaxChunkLine,
                                                        .trailers = Server::kMaxRequestTrailers};

constexpr std::size_t kPiecesApart = 32;

struct Parsed {
  RequestParser::Stage stage;
  int refusal;
  std::size_t taken;
  std::string body;
};

Parsed parseAll(std::string_view bytes, std::size_t piece) {
  RequestParser parser(kBounds);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto stage = parser.stage();
    if (stage == RequestParser::Stage::done || stage == RequestParser::Stage::refused) break;
    const auto n = parser.feed(bytes.substr(at, piece));
    if (n == 0 && parser.stage() == stage) break;
    at += n;
  }
  const auto stage = parser.stage();
  std::string body = stage == RequestParser::Stage::done ? std::string(platform::asText(parser.take().body)) : "";
  return {stage, parser.refusal(), at, std::move(body)};
}

// One for the whole run; it goes at exit, and its certificate folder with it.
struct Loopback {
  Server server{{.name = "the fuzzed server", .ownFolderPrefix = "orvane-fuzz-"}};
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  SSL_SESSION* session = nullptr;  // resumed: a handshake per input costs less

  Loopback() {
    // a server that has closed makes a write fail, not a signal
    std::signal(SIGPIPE, SIG_IGN);
    const auto echo = [](const Request& request) {
      return Reply{200, {}, platform::toBytes(std::to_string(request.body.size())), {}};
    };
    server.on("GET", "/", echo);
    server.on("POST", "/", echo);
  }
  ~Loopback() {
    SSL_SESSION_free(session);
    SSL_CTX_free(client);
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  int connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // each piece goes at once, not after the server's delayed acknowledgement of the one before
    const int one = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    // the fuzzer's timer may interrupt it: the connection goes on being made
    pollfd p{fd, POLLOUT, 0};
    int error = errno;
    socklen_t length = sizeof error;
    if (error == EINTR) {
      while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
      }
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error == 0) return fd;
    ::close(fd);
    return -1;
  }
};

// Everything the server says, until it closes or a few seconds pass.
std::string readAll(SSL* ssl, int fd) {
  std::string in;
  char chunk[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (SSL_pending(ssl) == 0 && ::poll(&p, 1, 5000) <= 0) break;
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) break;
    in.append(chunk, static_cast<std::size_t>(n));
  }
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Parsed whole = parseAll(bytes, bytes.size() + 1);
  const Parsed pieces = parseAll(bytes, piece);
  fuzzing::require(whole.stage == pieces.stage && whole.refusal == pieces.refusal);
  if (whole.stage == RequestParser::Stage::done) fuzzing::require(whole.taken == pieces.taken && whole.body == pieces.body);

  static Loopback loopback;
  const int fd = loopback.connect();
  fuzzing::require(fd >= 0);
  SSL* ssl = SSL_new(loopback.client);
  SSL_set_fd(ssl, fd);
  if (loopback.session) SSL_set_session(ssl, loopback.session);
  if (SSL_connect(ssl) == 1) {
    // the first pieces one by one, the rest at once: a record per byte of 64 KiB takes too long
    for (std::size_t at = 0, sent = 0; at < bytes.size(); at += piece, ++sent) {
      const auto part = bytes.substr(at, sent < kPiecesApart ? piece : std::string_view::npos);
      if (SSL_write(ssl, part.data(), static_cast<int>(part.size())) <= 0 || sent >= kPiecesApart) break;
    }
    // the client's side ends: whatever the server waits for will not come
    ::shutdown(fd, SHUT_WR);
    const std::string reply = readAll(ssl, fd);
    fuzzing::require(reply.empty() || reply.starts_with("HTTP/1.1 "));
    if (SSL_SESSION* resumable = SSL_get1_session(ssl)) {
      SSL_SESSION_free(loopback.session);
      loopback.session = resumable;
    }
  }
  ERR_clear_error();
  SSL_free(ssl);
  ::close(fd);
  return 0;
}
