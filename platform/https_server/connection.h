// One accepted connection of the loopback HTTPS server: its TLS, the reading of its requests
// within their deadlines and bounds, and the writing of their replies.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

// Boost's headers are system headers, but what the optimiser finds in their code once inlined
// is reported all the same (a false "may be used uninitialized" under the sanitizers): silenced
// for their lines only. Clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "platform/foundation/time.h"
#include "platform/https_server/exchange.h"
#include "platform/https_server/message.h"
#include "platform/https_server/request_parser.h"

namespace platform::https_server {

// Deadlines count the time the process ran: a service stopped (Ctrl-Z) and continued, its clients
// with it when they are its own session's, has its connections go on as before.
using Clock = RunningClock;

// What a connection may take from its client.
struct Limits {
  RequestBounds bounds;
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

class Connection;

// What the request bodies of all connections hold together, bounded: a body takes its room before
// any of it is read, and gives it back once its request's handling has ended. One that finds too
// little left waits, unread, until what was taken before it has been given back. On the I/O
// thread only.
class BodyRoom {
 public:
  explicit BodyRoom(std::size_t total) : free_(total) {}
  BodyRoom(const BodyRoom&) = delete;
  BodyRoom& operator=(const BodyRoom&) = delete;

  // Takes `bytes`, or queues `waiter` (resumed through roomGiven() in its turn) and says false.
  bool take(std::size_t bytes, const std::shared_ptr<Connection>& waiter);
  void give(std::size_t bytes);
  // A waiter that ended.
  void forget(const Connection* waiter);

 private:
  struct Waiter {
    std::weak_ptr<Connection> connection;
    const Connection* key;
    std::size_t bytes;
  };
  std::size_t free_;
  std::list<Waiter> waiters_;
  bool waking_ = false;
};

// Everything a connection does runs on the server's I/O thread and waits without blocking it.
// Its bytes are read into a buffer of fixed size, and a request is parsed from there as it
// arrives (see RequestParser), so what a client sends can never make the connection hold more
// than the bounds allow; a complete request is handed on whole, and its reply written.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Hands a complete request on, with the room its body took; what becomes of it comes back
  // through changed(), on the I/O thread.
  using Dispatch = std::function<std::shared_ptr<Exchange>(std::shared_ptr<Connection>, Request, std::size_t)>;
  // Called once when the connection has ended.
  using Ended = std::function<void(Connection*)>;

  Connection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, const Limits& limits,
             BodyRoom& room, Dispatch dispatch, Ended ended);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // Ends it at once: whatever it was doing, replies that are held back included.
  void abort();
  // Since when it has waited on its client: for a complete request (its head or its body still
  // arriving, or the body waiting for room), or for the client to take a reply being written.
  // None while its request is handled or its reply held back. One that is ending counts as having
  // waited longest.
  std::optional<Clock::time_point> waitingSince() const { return waitingSince_; }
  // What the handling of `exchange` has brought.
  void changed(const std::shared_ptr<Exchange>& exchange, Exchange::Change change);
  // The room its body waited for is taken for it (or, when it has ended, given back).
  void roomGiven(std::size_t bytes);

 private:
  // Runs one step of its work; whatever the step throws (memory running out, say) ends this
  // connection alone.
  template <class Work>
  void guarded(Work work);

  void arm(Clock::time_point deadline);
  void disarm() { arm(Clock::time_point::max()); }
  void readRequest();
  void parse();
  void receive();
  bool headComplete();
  bool bodyMayCome();
  void handOn();
  void answer(Reply reply);
  void writePieces();
  void refuse(int status);
  void write(std::string bytes, std::function<void()> then);
  void closeCleanly();
  void drain();
  void reset();

  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
  const Limits& limits_;
  BodyRoom& room_;
  Dispatch dispatch_;
  Ended ended_;
  boost::asio::basic_waitable_timer<Clock> deadline_;
  // What has arrived and is not parsed yet: [inStart_, inEnd_). It never grows.
  std::array<char, 16384> in_{};
  std::size_t inStart_ = 0;
  std::size_t inEnd_ = 0;
  std::optional<RequestParser> parser_;
  bool headSeen_ = false;
  std::size_t bodyRoom_ = 0;  // taken for the body being read, until its request is handed on
  std::optional<Clock::time_point> waitingSince_;
  std::string out_;
  bool writing_ = false;
  // The request being handled, and of a reply written in pieces, what is still to go and its end.
  std::shared_ptr<Exchange> exchange_;
  std::string pieces_;
  Exchange::End end_ = Exchange::End::none;
  bool keepAlive_ = false;
  bool keepAliveAsked_ = false;  // by an HTTP/1.0 client, which is then told it is kept
  bool headOnly_ = false;
  bool closed_ = false;
};

}  // namespace platform::https_server
