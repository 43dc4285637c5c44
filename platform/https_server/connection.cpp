#include "platform/https_server/connection.h"

#include <boost/asio/write.hpp>

#include <string_view>
#include <utility>


namespace platform::https_server {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

std::string_view trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Whether a Content-Encoding value names anything but identity: the application never
// compresses a request, and nothing is ever inflated here.
bool encoded(std::string_view value) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    const auto coding = trimmed(value.substr(0, comma));
    if (!coding.empty() && !equalsIgnoringASCIICase(coding, "identity")) return true;
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
  }
  return false;
}

}  // namespace

bool BodyRoom::take(std::size_t bytes, const std::shared_ptr<Connection>& waiter) {
  // in turn: a small body does not pass one that has waited longer
  if (waiters_.empty() && bytes <= free_) {
    free_ -= bytes;
    return true;
  }
  waiters_.push_back({waiter, waiter.get(), bytes});
  return false;
}

void BodyRoom::give(std::size_t bytes) {
  free_ += bytes;
  // a connection resumed below may give back at once (it ends, say): the loop goes on with it
  if (waking_) return;
  waking_ = true;
  while (!waiters_.empty()) {
    const auto next = waiters_.front().connection.lock();
    const std::size_t wanted = waiters_.front().bytes;
    if (next && wanted > free_) break;
    waiters_.pop_front();
    if (!next) continue;
    free_ -= wanted;
    next->roomGiven(wanted);
  }
  waking_ = false;
}

void BodyRoom::forget(const Connection* waiter) {
  const bool first = !waiters_.empty() && waiters_.front().key == waiter;
  waiters_.remove_if([waiter](const Waiter& w) { return w.key == waiter; });
  // those behind it may fit now
  if (first) give(0);
}

Connection::Connection(tcp::socket socket, asio::ssl::context& tls, const Limits& limits, BodyRoom& room,
                       Dispatch dispatch, Ended ended)
    : stream_(std::move(socket), tls),
      limits_(limits),
      room_(room),
      dispatch_(std::move(dispatch)),
      ended_(std::move(ended)),
      deadline_(stream_.get_executor()) {}

template <class Work>
void Connection::guarded(Work work) {
  if (closed_) return;
  try {
    work();
  } catch (...) {
    abort();
  }
}

void Connection::start() {
  waitingSince_ = Clock::now();
  // the deadline of the first head runs from here, through the handshake and however the head
  // trickles in
  arm(*waitingSince_ + limits_.headDeadline);
  error_code ignored;
  // a reply may go out in several writes: none may wait for the client's delayed acknowledgement
  stream_.next_layer().set_option(tcp::no_delay(true), ignored);
  stream_.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
    self->guarded([&] {
      if (ec) return self->abort();
      self->readRequest();
    });
  });
}

void Connection::arm(Clock::time_point deadline) {
  deadline_.expires_at(deadline);  // the earlier wait ends, cancelled
  if (deadline == Clock::time_point::max()) return;
  deadline_.async_wait([weak = weak_from_this()](error_code ec) {
    const auto self = weak.lock();
    // cancelled, or overtaken by a later deadline whose time has not come
    if (!self || ec || self->closed_ || self->deadline_.expiry() > Clock::now()) return;
    self->abort();
  });
}

void Connection::readRequest() {
  parser_.emplace(limits_.bounds);
  headSeen_ = false;
  parse();
}

// What has arrived goes to the parser; more is read only when it is all taken and the request
// is not complete. What follows a complete request stays for the next one.
void Connection::parse() {
  while (inStart_ < inEnd_) {
    inStart_ += parser_->feed(std::string_view(in_.data() + inStart_, inEnd_ - inStart_));
    const auto stage = parser_->stage();
    if (stage == RequestParser::Stage::refused) return refuse(parser_->refusal());
    if (!headSeen_ && stage != RequestParser::Stage::head) {
      headSeen_ = true;
      if (!headComplete()) return;
    }
    if (stage == RequestParser::Stage::done) return handOn();
  }
  inStart_ = inEnd_ = 0;
  receive();
}

void Connection::receive() {
  stream_.async_read_some(asio::buffer(in_), [self = shared_from_this()](error_code ec, std::size_t n) {
    self->guarded([&] {
      // the client left, or the connection failed: a request cut short is nobody's
      if (ec) return self->abort();
      self->inEnd_ = n;
      self->parse();
    });
  });
}

// The head is complete: looked at before any of its body is read. False when the connection
// goes on elsewhere (a refusal, the body waiting for room, or "100 Continue" on its way).
bool Connection::headComplete() {
  for (const auto& [name, value] : parser_->request().headers)
    if (equalsIgnoringASCIICase(name, "Content-Encoding") && encoded(value)) {
      refuse(415);
      return false;
    }
  if (!parser_->bodyExpected()) return true;
  // the body is still part of the request: its connection waits on, from the same moment, and
  // goes on waiting while the body waits for room
  arm(Clock::now() + limits_.bodyDeadline);
  if (!room_.take(parser_->bodyRoom(), shared_from_this())) return false;
  bodyRoom_ = parser_->bodyRoom();
  return bodyMayCome();
}

void Connection::roomGiven(std::size_t bytes) {
  if (closed_) return room_.give(bytes);
  bodyRoom_ = bytes;
  guarded([&] {
    if (bodyMayCome()) parse();
  });
}

// The body has its room: a client waiting for "100 Continue" is told to send it.
bool Connection::bodyMayCome() {
  if (!parser_->expectsContinue()) return true;
  write("HTTP/1.1 100 Continue\r\n\r\n", [this] {
    arm(Clock::now() + limits_.bodyDeadline);
    parse();
  });
  return false;
}

void Connection::handOn() {
  disarm();
  waitingSince_.reset();
  keepAlive_ = parser_->keepAlive();
  keepAliveAsked_ = parser_->keepAliveAsked();
  Request request = parser_->take();
  parser_.reset();
  headOnly_ = request.method == "HEAD";
  pieces_.clear();
  end_ = Exchange::End::none;
  exchange_ = dispatch_(shared_from_this(), std::move(request), bodyRoom_);
  // given back once the request's handling has ended, wherever this connection is by then
  bodyRoom_ = 0;
}

void Connection::changed(const std::shared_ptr<Exchange>& exchange, Exchange::Change change) {
  guarded([&] {
    // an earlier request's, answered already
    if (exchange != exchange_) return;
    if (change.reply) return answer(std::move(*change.reply));
    if (pieces_.empty()) {
      pieces_ = std::move(change.bytes);
    } else {
      pieces_.append(change.bytes);
    }
    if (change.end != Exchange::End::none) end_ = change.end;
    writePieces();
  });
}

void Connection::answer(Reply reply) {
  exchange_.reset();
  // from here it waits on the client to take the reply
  waitingSince_ = Clock::now();
  const bool last = !keepAlive_;
  // an HTTP/1.0 client keeps the connection only when told so
  if (keepAliveAsked_) reply.headers.emplace_back("Connection", "keep-alive");
  std::string out = replyHead(reply.status, reply.headers, reply.body.size(), last);
  if (!headOnly_) out.append(asText(reply.body));
  write(std::move(out), [this, last] {
    if (last) return closeCleanly();
    waitingSince_ = Clock::now();
    arm(*waitingSince_ + limits_.idleTimeout);
    readRequest();
  });
}

// A reply in pieces: each goes out as it comes; between them the server, not the client, holds it
// back; after the last, its end.
void Connection::writePieces() {
  if (writing_) return;
  if (!pieces_.empty()) {
    waitingSince_ = Clock::now();
    std::string out = std::move(pieces_);
    pieces_.clear();
    return write(std::move(out), [this] { writePieces(); });
  }
  switch (end_) {
    case Exchange::End::none:
      waitingSince_.reset();
      return;
    case Exchange::End::close:
      exchange_.reset();
      return closeCleanly();
    case Exchange::End::abort:
      exchange_.reset();
      return reset();
  }
}

void Connection::refuse(int status) {
  waitingSince_ = Clock::time_point::min();
  keepAlive_ = false;
  parser_.reset();
  room_.give(std::exchange(bodyRoom_, 0));
  write(replyHead(status, {}, 0, true), [this] { closeCleanly(); });
}

void Connection::write(std::string bytes, std::function<void()> then) {
  out_ = std::move(bytes);
  writing_ = true;
  arm(Clock::now() + limits_.writeDeadline);
  asio::async_write(stream_, asio::buffer(out_),
                    [self = shared_from_this(), then = std::move(then)](error_code ec, std::size_t) {
                      self->guarded([&] {
                        if (ec) return self->abort();
                        self->writing_ = false;
                        self->disarm();
                        then();
                      });
                    });
}

// The client gets the end of the reply, not a reset: a close_notify, then what still arrives is
// thrown away for a little while before the socket closes.
void Connection::closeCleanly() {
  waitingSince_ = Clock::time_point::min();
  arm(Clock::now() + limits_.drainLimit);
  stream_.async_shutdown([self = shared_from_this()](error_code) {
    self->guarded([&] {
      error_code ignored;
      self->stream_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
      self->drain();
    });
  });
}

void Connection::drain() {
  stream_.next_layer().async_read_some(asio::buffer(in_), [self = shared_from_this()](error_code ec, std::size_t) {
    self->guarded([&] {
      if (ec) return self->abort();
      self->drain();
    });
  });
}

void Connection::reset() {
  error_code ignored;
  stream_.next_layer().set_option(asio::socket_base::linger(true, 0), ignored);  // closing now sends a reset
  abort();
}

void Connection::abort() {
  if (closed_) return;
  closed_ = true;
  const auto self = shared_from_this();
  deadline_.cancel();
  error_code ignored;
  stream_.next_layer().close(ignored);
  room_.forget(this);
  // a body half read goes now; one being handled is given back when its handling ends
  parser_.reset();
  exchange_.reset();
  const std::size_t room = std::exchange(bodyRoom_, 0);
  ended_(this);
  room_.give(room);
}

}  // namespace platform::https_server
