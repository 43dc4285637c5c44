#include "platform/https_server/server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grp.h>
#include <sys/resource.h>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child.h"

namespace platform::https_server {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Far beyond any deadline the tests set: reaching it means the server did not act.
constexpr auto kPatience = 5s;

// The raw clients write through OpenSSL's socket layer: a server that has closed makes that a
// failed write, as in the programs, not a signal that ends the tests.
const bool kWritesToClosedSocketsFail = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// A client of our own, down to single bytes: TCP to the server, TLS when asked.
class Client {
 public:
  // `receiveBuffer`: a small one makes a client that takes a large reply slowly.
  explicit Client(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected_) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
  }
  ~Client() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // TLS up to `maxVersion` (0: any) with the TLS 1.2 suites given (none: the library's).
  bool handshake(int maxVersion = 0, const char* ciphers = nullptr) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_ || !connected_) return false;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    if (maxVersion) SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    // the old versions are offered only to see them refused
    SSL_CTX_set_security_level(ctx_, 0);
    if (ciphers && SSL_CTX_set_cipher_list(ctx_, ciphers) != 1) return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL, 0) & ~O_NONBLOCK);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE);
    ERR_clear_error();
    const bool done = SSL_connect(ssl_) == 1;
    ERR_clear_error();
    // from here on no read may block: what follows the handshake (session tickets) is no reply
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
    return done;
  }

  // Sends it all; false when the server has closed (or not within the patience).
  bool send(std::string_view bytes) {
    const auto deadline = Steady::now() + kPatience;
    while (!bytes.empty() && Steady::now() < deadline) {
      ERR_clear_error();
      const long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                         : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const bool again = ssl_ ? SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_WANT_WRITE
                              : (errno == EAGAIN || errno == EINTR);
      if (!again) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
    return bytes.empty();
  }

  // Reads what arrives until `stop` says it is enough, the server closes, or `limit` passes.
  // closed() tells which.
  std::string read(std::chrono::milliseconds limit, const std::function<bool(const std::string&)>& stop = nullptr) {
    const auto deadline = Steady::now() + limit;
    while (!(stop && stop(in_))) {
      if (!(ssl_ && SSL_pending(ssl_) > 0)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      }
      char chunk[16384];
      ERR_clear_error();
      const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
      if (n <= 0) {
        const bool again = ssl_ ? SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ : n < 0 && errno == EAGAIN;
        if (again) continue;
        closed_ = true;
        break;
      }
      in_.append(chunk, static_cast<std::size_t>(n));
    }
    return in_;
  }
  // One reply: its head and as much body as it declares.
  std::string readReply() {
    const std::string reply = read(kPatience, [](const std::string& in) {
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      const auto length = in.find("Content-Length: ");
      const std::size_t body = length < end ? std::stoul(in.substr(length + 16)) : 0;
      return in.size() >= end + 4 + body;
    });
    in_.clear();
    return reply;
  }
  bool closedWithin(std::chrono::milliseconds limit) {
    read(limit);
    return closed_;
  }
  bool closed() const { return closed_; }
  SSL* ssl() const { return ssl_; }

 private:
  int fd_;
  bool connected_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string in_;
  bool closed_ = false;
};

std::string status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string repeated(const std::string& s, std::size_t times) {
  std::string out;
  out.reserve(s.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

Server::Options quick(Server::Options options = {}) {
  options.ownFolderPrefix = "orvane-https-test-";
  return options;
}

class ServerTest : public ::testing::Test {
 protected:
  void serve(Server::Options options) {
    server = std::make_unique<Server>(quick(std::move(options)));
    server->on("GET", "/", [](const Request&) { return Reply{200, {}, toBytes("ok"), {}}; });
    server->on("POST", "/", [this](const Request& request) {
      ++handled;
      return Reply{200, {}, toBytes(std::to_string(request.body.size())), {}};
    });
  }
  std::unique_ptr<Client> client(bool tls = true) {
    auto c = std::make_unique<Client>(server->port());
    if (tls) {
      EXPECT_TRUE(c->handshake());
    }
    return c;
  }

  // A handler whose reply is held back until the test (or the server's stop) ends it.
  Server::Handler holding() {
    return [this](const Request&) {
      Reply reply;
      reply.later = [this](const Responder& responder) {
        std::lock_guard lock(parkedMutex);
        parked.push_back(responder);
      };
      return reply;
    };
  }

  std::mutex parkedMutex;
  std::vector<Responder> parked;
  std::unique_ptr<Server> server;
  std::atomic<int> handled{0};
};

// However a client spends the time, it has the head deadline from accept for a whole head,
// not a wait that starts again with every byte.
TEST_F(ServerTest, AConnectionWithoutACompleteHeadIsClosedAtTheDeadlineFromAccept) {
  struct Case {
    const char* name;
    bool tls;
    bool trickle;  // a byte of a head that never ends every tenth of the deadline
  };
  for (const Case& c : {Case{"TCP only, no handshake", false, false}, Case{"TLS, then nothing", true, false},
                        Case{"TLS, a head one byte at a time", true, true}}) {
    SCOPED_TRACE(c.name);
    serve({.headDeadline = 500ms});
    auto slow = client(c.tls);
    const auto start = Steady::now();
    if (c.trickle) slow->send("GET /");
    while (!slow->closed() && Steady::now() - start < kPatience) {
      if (c.trickle) slow->send("a");
      slow->read(50ms);
    }
    EXPECT_TRUE(slow->closed());
    EXPECT_GE(Steady::now() - start, 400ms);
    // a new client is answered as before
    auto fresh = client();
    ASSERT_TRUE(fresh->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(status(fresh->readReply()), "HTTP/1.1 200 OK");
  }
}

TEST_F(ServerTest, AnIdleKeptAliveConnectionIsClosedAfterItsTimeoutAndABodyHasItsDeadline) {
  serve({.idleTimeout = 300ms, .bodyDeadline = 300ms});
  auto idle = client();
  ASSERT_TRUE(idle->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  const auto reply = idle->readReply();
  EXPECT_EQ(status(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(idle->closedWithin(kPatience));

  auto slowBody = client();
  ASSERT_TRUE(slowBody->send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n12345"));
  EXPECT_TRUE(slowBody->closedWithin(kPatience));
  EXPECT_EQ(handled.load(), 0);
}

// At the bound, the connection that has waited longest without a complete request goes, so
// that a flood cannot shut a new client out; one that is being answered is never cut.
TEST_F(ServerTest, AtTheBoundTheLongestWaitingConnectionMakesRoomForANewOne) {
  serve({.maxConnections = 4});
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(client(i % 2 == 0));  // some before their handshake, some after
    std::this_thread::sleep_for(20ms);      // an order the server sees
  }
  auto fresh = client();
  ASSERT_TRUE(fresh->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(status(fresh->readReply()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(waiting[0]->closedWithin(kPatience));
  for (std::size_t i = 1; i < waiting.size(); ++i) EXPECT_FALSE(waiting[i]->closedWithin(100ms)) << i;
}

// A request whose body is still arriving is not complete, and a client that does not take its
// reply keeps the server waiting too: both give way, oldest first; one being answered never does.
TEST_F(ServerTest, AtTheBoundABodyStillArrivingOrAReplyNotTakenGivesWay) {
  serve({.maxConnections = 3});
  server->on("GET", "/big", [](const Request&) { return Reply{200, {}, Bytes(32 << 20, 'b'), {}}; });
  server->on("GET", "/paused", holding());
  auto slowBody = client();
  ASSERT_TRUE(slowBody->send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n12345"));
  std::this_thread::sleep_for(50ms);
  auto slowReader = std::make_unique<Client>(server->port(), 4096);
  ASSERT_TRUE(slowReader->handshake());
  ASSERT_TRUE(slowReader->send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
  // its reply has begun: it fills what the sockets hold, and waits
  slowReader->read(kPatience, [](const std::string& in) { return in.find("HTTP/1.1 200") != std::string::npos; });
  auto answered = client();
  ASSERT_TRUE(answered->send("GET /paused HTTP/1.1\r\nHost: a\r\n\r\n"));
  std::this_thread::sleep_for(50ms);

  std::vector<std::unique_ptr<Client>> fresh;  // kept, and from then on waiting for their next request
  for (Client* goes : {slowBody.get(), slowReader.get()}) {
    SCOPED_TRACE(goes == slowBody.get() ? "the body still arriving" : "the reply not taken");
    fresh.push_back(client());
    ASSERT_TRUE(fresh.back()->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(status(fresh.back()->readReply()), "HTTP/1.1 200 OK");
    EXPECT_TRUE(goes->closedWithin(kPatience));
  }
  EXPECT_FALSE(answered->closedWithin(100ms));
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(ServerTest, AtTheBoundWithEveryConnectionAnsweredTheNewOneGoes) {
  serve({.maxConnections = 2});
  server->on("GET", "/held", holding());
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(client());
    ASSERT_TRUE(held.back()->send("GET /held HTTP/1.1\r\nHost: a\r\n\r\n"));
    held.back()->read(100ms);
  }
  auto late = std::make_unique<Client>(server->port());
  EXPECT_FALSE(late->handshake());
  for (const auto& c : held) EXPECT_FALSE(c->closedWithin(100ms));
}

// What a request may not be, refused before a handler sees it (and, for a body, before it is
// read), with "Connection: close", then the close.
TEST_F(ServerTest, RequestsPastTheBoundsOrEncodedAreRefused) {
  const std::string longTarget(Server::kMaxRequestHead + 10, 'a');
  const std::string longField = "X-Long: " + std::string(Server::kMaxRequestHead + 10, 'b') + "\r\n";
  const std::string atBound(Server::kMaxRequestBody, 'c');
  const std::string chunkedHead = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;  // sent whole
    std::string body;  // sent after the reply has been waited for (none: nothing more)
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"gzip", "POST / HTTP/1.1\r\nHost: a\r\nContent-Encoding: gzip\r\nContent-Length: 20\r\n\r\n", "", "415"},
      {"deflate", "POST / HTTP/1.1\r\nHost: a\r\nContent-Encoding: deflate\r\nContent-Length: 20\r\n\r\n", "", "415"},
      {"br", "POST / HTTP/1.1\r\nHost: a\r\nContent-Encoding: br\r\nContent-Length: 20\r\n\r\n", "", "415"},
      {"gzip after identity", "POST / HTTP/1.1\r\nHost: a\r\nContent-Encoding: identity, gzip\r\n\r\n", "", "415"},
      {"a request line past the head's bound", "GET /" + longTarget + " HTTP/1.1\r\n\r\n", "", "414"},
      {"a field past the head's bound", "GET / HTTP/1.1\r\nHost: a\r\n" + longField + "\r\n", "", "431"},
      {"a declared length past the bound",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(Server::kMaxRequestBody + 1) + "\r\n\r\n", "",
       "413"},
      {"waiting for 100-continue",
       "POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(Server::kMaxRequestBody + 1) + "\r\n\r\n",
       "", "413"},
      {"malformed", "GET / HTTP/1.1\r\nHost a\r\n\r\n", "", "400"},
      // every byte counts, whatever the part it is in
      {"a head of 65,560 bytes", "GET / HTTP/1.1\r\nX: " + std::string(65560 - 23, 'x') + "\r\n\r\n", "", "431"},
      {"empty fields", "GET / HTTP/1.1\r\n" + repeated("X:\r\n", 200'000), "", "431"},
      {"a trailer field of 66,000 bytes",
       chunkedHead + "1\r\nx\r\n0\r\nX-Trailer: " + std::string(66'000, 't') + "\r\n\r\n", "", "431"},
      {"a chunk extension that never ends", chunkedHead + "1;" + std::string(1 << 20, 'e'), "", "400"},
      {"a transfer coding not implemented",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", "", "501"},
      {"a length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", "",
       "400"},
  };
  serve({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = client();
    refused->send(c.head);  // the refusal may come before all of it has gone
    const auto reply = refused->readReply();
    EXPECT_EQ(status(reply).substr(9, 3), c.expected);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(refused->closedWithin(kPatience));
  }
  EXPECT_EQ(handled.load(), 0);

  // chunked: refused at the bound as it arrives; exactly the bound is taken
  auto chunked = client();
  ASSERT_TRUE(chunked->send("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"));
  for (int i = 0; i < 3 && !chunked->closed(); ++i) {
    chunked->send("80000\r\n" + std::string(0x80000, 'd') + "\r\n");
    chunked->read(10ms);
  }
  EXPECT_EQ(status(chunked->readReply()).substr(9, 3), "413");
  auto whole = client();
  ASSERT_TRUE(whole->send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(atBound.size()) +
                          "\r\n\r\n" + atBound));
  const auto reply = whole->readReply();
  EXPECT_EQ(status(reply), "HTTP/1.1 200 OK");
  EXPECT_NE(reply.find("\r\n\r\n" + std::to_string(Server::kMaxRequestBody)), std::string::npos);
}

TEST_F(ServerTest, TheLastReplyOnAConnectionSaysConnectionClose) {
  struct Case {
    const char* name;
    std::string request;
    bool last;
  };
  serve({});
  for (const Case& c : {Case{"HTTP/1.1", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", false},
                        Case{"Connection: close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", true},
                        Case{"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", true},
                        Case{"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false}}) {
    SCOPED_TRACE(c.name);
    auto one = client();
    ASSERT_TRUE(one->send(c.request));
    const auto reply = one->readReply();
    EXPECT_EQ(status(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.find("Connection: close") != std::string::npos, c.last);
    EXPECT_EQ(reply.find("Keep-Alive"), std::string::npos);  // nothing announced that is not done
    if (c.last) {
      EXPECT_TRUE(one->closedWithin(kPatience));
    } else {
      ASSERT_TRUE(one->send(c.request));
      EXPECT_EQ(status(one->readReply()), "HTTP/1.1 200 OK");
    }
  }
}

TEST_F(ServerTest, OneHundredAndFiftyRequestsOverOneLibcurlConnectionAreAllAnswered) {
  serve({});
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, server->url("/").c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, server->certificateFile().c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "hello");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
  });
  long connections = 0;
  int answered = 0;
  for (int i = 0; i < 150; ++i) {
    body.clear();
    const CURLcode result = curl_easy_perform(curl);
    long code = 0, connects = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    connections += connects;
    if (result == CURLE_OK && code == 200 && body == "5") ++answered;
  }
  curl_easy_cleanup(curl);
  EXPECT_EQ(answered, 150);
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(handled.load(), 150);
}

TEST_F(ServerTest, TheServedCertificateCannotSignAndTLS12OffersOnlyAEADSuites) {
  serve({});
  auto modern = client();
  ASSERT_NE(modern->ssl(), nullptr);
  X509* leaf = SSL_get1_peer_certificate(modern->ssl());
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(X509_check_ca(leaf), 0);
  EXPECT_EQ(X509_check_host(leaf, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(leaf, "127.0.0.1", 0), 1);

  // the authority written out signed it, and is one
  FILE* file = std::fopen(server->certificateFile().c_str(), "r");
  ASSERT_NE(file, nullptr);
  X509* authority = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  ASSERT_NE(authority, nullptr);
  EXPECT_EQ(X509_check_issued(authority, leaf), X509_V_OK);
  EXPECT_NE(X509_check_ca(authority), 0);
  X509_free(authority);
  X509_free(leaf);

  struct Case {
    const char* name;
    int version;
    const char* ciphers;
    bool accepted;
  };
  for (const Case& c : {Case{"TLS 1.2 AES-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
                        Case{"TLS 1.2 ChaCha20", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
                        Case{"TLS 1.2 CBC", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA", false},
                        Case{"TLS 1.1", TLS1_1_VERSION, nullptr, false}, Case{"TLS 1.3", 0, nullptr, true}}) {
    SCOPED_TRACE(c.name);
    Client tls(server->port());
    EXPECT_EQ(tls.handshake(c.version, c.ciphers), c.accepted);
  }
}

TEST_F(ServerTest, APortInUseIsRefusedWithTheSystemsReason) {
  serve({});
  try {
    Server second(quick({.port = server->port()}));
    ADD_FAILURE() << "a second server shares port " << server->port();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot listen on 127.0.0.1:" + std::to_string(server->port()) + ": Address already in use");
  }
}

TEST_F(ServerTest, StoppingEndsHeldAndPausedRepliesAtOnce) {
  serve({});
  server->on("GET", "/held", holding());
  // a reply begun and held back between its pieces
  server->on("GET", "/paused", [this](const Request& request) {
    Reply reply = holding()(request);
    reply.later = [this, park = std::move(reply.later)](const Responder& responder) {
      responder.write(replyHead(200, {}, 4, true) + "la");
      park(responder);
    };
    return reply;
  });
  auto held = client();
  auto paused = client();
  ASSERT_TRUE(held->send("GET /held HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(paused->send("GET /paused HTTP/1.1\r\nHost: a\r\n\r\n"));
  held->read(100ms);
  paused->read(100ms);
  const auto start = Steady::now();
  server.reset();
  EXPECT_LT(Steady::now() - start, kPatience);
  EXPECT_TRUE(held->closedWithin(kPatience));
  EXPECT_TRUE(paused->closedWithin(kPatience));
}

// A reply given later goes out from whatever thread gives it: whole (the connection then goes on as
// after any reply), or in pieces ended by a close or a reset; a responder dropped unended, or a
// whole reply after pieces, ends the connection rather than leave it being handled.
TEST_F(ServerTest, AReplyGivenLaterGoesOutWholeOrInPiecesFromAnyThread) {
  struct Case {
    const char* name;
    std::function<void(const Responder&)> give;  // on a thread of its own, a little later
    std::string expected;  // whole: the body; else all the client reads before the end
    bool whole;            // a whole reply, on a connection that carries a next request
    bool cut = true;       // a reset may overtake what was written: what arrives is the start of it
  };
  const std::string head = replyHead(200, {}, std::nullopt, true);
  const std::vector<Case> cases = {
      {"whole", [](const Responder& r) { r.reply(Reply{200, {}, toBytes("late"), {}}); }, "late", true},
      {"in pieces, then a close",
       [&](const Responder& r) {
         r.write(head + "ab");
         std::this_thread::sleep_for(50ms);
         r.write("cd");
         r.close();
       },
       head + "abcd", false, false},
      {"in pieces, then an abort", [&](const Responder& r) { r.write(head + "ab"); r.abort(); }, head + "ab", false},
      {"a whole reply after pieces",
       [&](const Responder& r) {
         r.write(head + "ab");
         r.reply(Reply{200, {}, toBytes("late"), {}});
       },
       head + "ab", false},
      {"dropped", [](const Responder&) {}, "", false},
  };
  serve({});
  std::vector<std::thread> givers;
  std::mutex givenMutex;
  const Case* current = nullptr;
  server->on("GET", "/later", [&](const Request&) {
    Reply reply;
    reply.later = [&, give = current->give](const Responder& responder) {
      std::lock_guard lock(givenMutex);
      givers.emplace_back([responder, give] {
        std::this_thread::sleep_for(50ms);
        give(responder);
      });
    };
    return reply;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    auto one = client();
    ASSERT_TRUE(one->send("GET /later HTTP/1.1\r\nHost: a\r\n\r\n"));
    if (c.whole) {
      const auto reply = one->readReply();
      EXPECT_EQ(status(reply), "HTTP/1.1 200 OK");
      EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.expected);
      ASSERT_TRUE(one->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
      EXPECT_EQ(status(one->readReply()), "HTTP/1.1 200 OK");
      EXPECT_FALSE(one->closed());
    } else {
      const auto got = one->read(kPatience);
      EXPECT_TRUE(one->closed());
      EXPECT_TRUE(c.expected.starts_with(got)) << got;
      if (!c.cut) {
        EXPECT_EQ(got, c.expected);
      }
    }
  }
  std::lock_guard lock(givenMutex);
  for (auto& giver : givers) giver.join();
}

// What all bodies hold together is bounded: a body past the room left waits unread, and counts as
// waiting (it gives way at the bound of connections); the room comes back when the handling of
// the request that took it ends, not when its body has arrived. Look-ups never wait for room.
TEST_F(ServerTest, BodiesTogetherStayWithinTheirTotal) {
  serve({.maxConnections = 3, .maxBodiesHeld = 1500});
  std::mutex gateMutex;
  std::condition_variable gateOpened;
  bool open = false;
  server->on("POST", "/gate", [&](const Request& request) {
    std::unique_lock lock(gateMutex);
    gateOpened.wait(lock, [&] { return open; });
    return Reply{200, {}, toBytes(std::to_string(request.body.size())), {}};
  });
  const auto post = [](const char* path, std::size_t declared, std::size_t sent) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(declared) +
           "\r\n\r\n" + std::string(sent, 'b');
  };
  auto handledFirst = client();  // its body whole, its handling held at the gate
  ASSERT_TRUE(handledFirst->send(post("/gate", 1000, 1000)));
  std::this_thread::sleep_for(100ms);
  auto waiting = client();  // 1000 more do not fit
  ASSERT_TRUE(waiting->send(post("/", 1000, 1000)));
  EXPECT_EQ(waiting->read(300ms), "");
  EXPECT_EQ(handled.load(), 0);
  auto lookUp = client();
  ASSERT_TRUE(lookUp->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(status(lookUp->readReply()), "HTTP/1.1 200 OK");

  // at the bound, the body waiting for room is what gives way; the one being handled is not
  auto fresh = client();
  ASSERT_TRUE(fresh->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(status(fresh->readReply()), "HTTP/1.1 200 OK");
  EXPECT_TRUE(waiting->closedWithin(kPatience));
  EXPECT_FALSE(handledFirst->closedWithin(100ms));

  // one more waits, and goes on once the first request's handling has ended
  fresh.reset();
  lookUp.reset();
  auto next = client();
  ASSERT_TRUE(next->send(post("/", 1000, 1000)));
  EXPECT_EQ(next->read(300ms), "");
  {
    std::lock_guard lock(gateMutex);
    open = true;
  }
  gateOpened.notify_all();
  EXPECT_EQ(status(handledFirst->readReply()), "HTTP/1.1 200 OK");
  const auto reply = next->readReply();
  EXPECT_EQ(status(reply), "HTTP/1.1 200 OK");
  EXPECT_NE(reply.find("\r\n\r\n1000"), std::string::npos);
  EXPECT_EQ(handled.load(), 1);
}

// Routed by path, then method; an absolute-form target by its path and query; trailers apart.
TEST_F(ServerTest, RequestsAreRoutedByPathThenMethod) {
  serve({});
  server->on("GET", "/echo", [](const Request& request) {
    return Reply{200, {}, toBytes(request.query.value_or("-") + "|" + request.header("X-T").value_or("-") + "|" +
                                  request.trailer("X-T").value_or("-")),
                 {}};
  });
  server->on("PUT", "/echo", [](const Request&) { return Reply{}; });
  struct Case {
    const char* name;
    std::string request;
    std::string expected;  // the status line, then the header or body looked for
    std::string within;
  };
  const std::string port = std::to_string(server->port());
  const std::vector<Case> cases = {
      {"a method the path does not take", "DELETE /echo HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "\r\nAllow: GET, PUT\r\n"},
      {"HEAD of a path GET takes", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
       "\r\nAllow: GET, POST\r\n"},
      {"a path nothing takes", "GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
      {"an absolute-form target", "GET https://127.0.0.1:" + port + "/echo?id=7 HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK", "\r\n\r\nid=7|-|-"},
      {"an absolute-form target without a path", "GET HTTPS://127.0.0.1:" + port + " HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 200 OK", "\r\n\r\nok"},
      {"trailers", "GET /echo HTTP/1.1\r\nHost: a\r\nX-T: head\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: tail\r\n\r\n",
       "HTTP/1.1 200 OK", "\r\n\r\n-|head|tail"},
      {"a trailer that is not the head's", "GET /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: tail\r\n\r\n",
       "HTTP/1.1 200 OK", "\r\n\r\n-|-|tail"},
  };
  auto one = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(one->send(c.request));
    const auto reply = one->readReply();
    EXPECT_EQ(status(reply), c.expected);
    EXPECT_NE(reply.find(c.within), std::string::npos) << reply;
  }
}

// A number from this process's status ("Threads", "VmSize" in kB), or -1.
long statusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// A server that cannot start one of its threads says which and why, and leaves nothing: those
// started are joined, its own certificate folder is removed. Under a limit of this user's tasks
// (a user of its own: the limit counts every task of the user, and root is exempt), and, where no
// sanitizer maps its shadow, of the address space.
TEST(ServerStart, AThreadThatCannotStartIsReportedAndWhatStartedStops) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user of its own";
  // no other test runs as this user: the limit counts all of its tasks
  constexpr uid_t kTaskLimitedUser = 61427;
  const auto folder = std::filesystem::temp_directory_path() / ("orvane-thread-limit-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  ::chown(folder.c_str(), kTaskLimitedUser, kTaskLimitedUser);
  struct Case {
    const char* name;
    int resource;
    long more;                // above what the child holds: tasks, or bytes of address space
    const char* expected;     // the start of the error, or "" when it starts and answers
  };
  std::vector<Case> cases = {
      {"no task left", RLIMIT_NPROC, 0, "cannot start the test server's worker threads: Resource temporarily unavailable"},
      {"tasks for four workers", RLIMIT_NPROC, 4,
       "cannot start the test server's worker threads: Resource temporarily unavailable"},
      {"tasks for the workers alone", RLIMIT_NPROC, 8,
       "cannot start the test server's I/O thread: Resource temporarily unavailable"},
      {"tasks enough", RLIMIT_NPROC, 9, ""},
  };
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // a thread's stack is 8 MiB of address space
  cases.push_back({"address space for three stacks", RLIMIT_AS, 28L << 20, "cannot start the test server"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outcome = platform::testing::runInChild([&]() -> std::string {
      if (::setenv("TMPDIR", folder.c_str(), 1) != 0 || ::setgroups(0, nullptr) != 0 ||
          ::setresgid(kTaskLimitedUser, kTaskLimitedUser, kTaskLimitedUser) != 0 ||
          ::setresuid(kTaskLimitedUser, kTaskLimitedUser, kTaskLimitedUser) != 0)
        return "cannot become the user";
      // a sanitizer's own thread starts with the first other one: before anything is counted
      std::thread([] {}).join();
      // what the child holds already: its threads (a sanitizer's own too), its address space
      const long threads = statusField("Threads");
      const long held = c.resource == RLIMIT_NPROC ? threads : statusField("VmSize") * 1024;
      const rlimit limit{static_cast<rlim_t>(held + c.more), static_cast<rlim_t>(held + c.more)};
      if (held <= 0 || ::setrlimit(c.resource, &limit) != 0) return "cannot set the limit";
      try {
        Server server(quick({.name = "the test server"}));
        server.on("GET", "/", [](const Request&) { return Reply{200, {}, toBytes("ok"), {}}; });
        Client one(server.port());
        if (!one.handshake() || !one.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n")) return "no connection";
        return status(one.readReply());
      } catch (const std::exception& e) {
        const long left = statusField("Threads");
        return e.what() + (left == threads ? "" : "; threads left: " + std::to_string(left - threads));
      }
    });
    if (*c.expected) {
      EXPECT_TRUE(outcome.starts_with(c.expected)) << outcome;
      EXPECT_EQ(outcome.find("; threads left"), std::string::npos) << outcome;
    } else {
      EXPECT_EQ(outcome, "HTTP/1.1 200 OK");
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "left in the temporary directory";
  }
  std::filesystem::remove_all(folder);
}

// Short of descriptors, a server says what it could not make and why, whatever it was, and leaves
// nothing in the temporary directory; given a few more, it starts.
TEST(ServerStart, ShortOfDescriptorsItSaysWhatItCouldNotMake) {
  if (platform::testing::kSanitizersNeedDescriptors) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  const auto folder = std::filesystem::temp_directory_path() / ("orvane-few-descriptors-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const std::string said = platform::testing::runInChild([&]() -> std::string {
    if (::setenv("TMPDIR", folder.c_str(), 1) != 0) return "no TMPDIR";
    std::string lines;
    platform::testing::NoFreeDescriptors none;
    for (int free = 0; free < 16; ++free, none.release(1)) {
      try {
        Server server(quick({.name = "the test server"}));
        return lines + "started";
      } catch (const std::exception& e) {
        lines += std::string(e.what()) + "\n";
      }
    }
    return lines + "never started";
  });
  EXPECT_TRUE(said.ends_with("\nstarted")) << said;
  EXPECT_NE(said.find("cannot start the test server's event loop: Too many open files\n"), std::string::npos) << said;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line) && line != "started";)
    EXPECT_TRUE(line.starts_with("cannot ") && line.ends_with(": Too many open files")) << line;
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "left in the temporary directory";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform::https_server
