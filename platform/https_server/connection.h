#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Boost's headers are system headers, but what the optimiser finds in their code once inlined
// is reported all the same (a false "may be used uninitialized" in Beast's parser, under the
// sanitizers): silenced for their lines only. Clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/vector_body.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "platform/https_server/message.h"

namespace platform::https_server {

using Clock = std::chrono::steady_clock;

// What a connection may take from its client.
struct Limits {
  std::size_t maxHead;
  std::size_t maxBody;
  // From accept (the handshake included) to a complete first request head.
  std::chrono::milliseconds headDeadline;
  // From the end of a reply to the next complete request head on the same connection.
  std::chrono::milliseconds idleTimeout;
  // From a complete head to the end of its body.
  std::chrono::milliseconds bodyDeadline;
  // For each write of a reply.
  std::chrono::milliseconds writeDeadline;
  // How long a connection that ends throws away what still arrives before it closes.
  std::chrono::milliseconds drainLimit;
};

// One accepted connection: TLS, then requests read within their deadlines and bounds, each
// handed on whole, and its reply written. Everything it does runs on the server's I/O thread
// and waits without blocking it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Hands a complete request on; the reply comes back through answer(), on the I/O thread.
  using Dispatch = std::function<void(std::shared_ptr<Connection>, Request)>;
  // Called once when the connection has ended.
  using Ended = std::function<void(Connection*)>;

  Connection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, const Limits& limits,
             Dispatch dispatch, Ended ended);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // Ends it at once: whatever it was doing, held replies included.
  void abort();
  // Since when it has waited without a complete request; none while a request is handled or
  // answered. One that is ending counts as having waited longest.
  std::optional<Clock::time_point> waitingSince() const { return waitingSince_; }
  void answer(Reply reply);

 private:
  using Parser = boost::beast::http::request_parser<boost::beast::http::vector_body<std::uint8_t>>;

  void arm(Clock::time_point deadline);
  void disarm() { arm(Clock::time_point::max()); }
  void readHead();
  void headRead(boost::system::error_code ec);
  void readBody();
  void bodyRead(boost::system::error_code ec);
  void handOn();
  void refuse(int status);
  void write(std::string bytes, std::function<void()> then);
  void runSteps(std::size_t at);
  void closeCleanly();
  void drain();
  void reset();

  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  const Limits& limits_;
  Dispatch dispatch_;
  Ended ended_;
  boost::asio::steady_timer deadline_;
  boost::asio::steady_timer pause_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::optional<Clock::time_point> waitingSince_;
  std::string out_;
  std::vector<Step> steps_;
  std::vector<char> scrap_;
  bool keepAlive_ = false;
  bool keepAliveAsked_ = false;  // by an HTTP/1.0 client, which is then told it is kept
  bool headOnly_ = false;
  bool closed_ = false;
};

}  // namespace platform::https_server
