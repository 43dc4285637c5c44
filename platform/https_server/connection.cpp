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

Connection::Connection(tcp::socket socket, asio::ssl::context& tls, const Limits& limits, Dispatch dispatch,
                       Ended ended)
    : stream_(std::move(socket), tls),
      limits_(limits),
      dispatch_(std::move(dispatch)),
      ended_(std::move(ended)),
      deadline_(stream_.get_executor()),
      pause_(stream_.get_executor()) {}

template <class Step>
void Connection::guarded(Step step) {
  if (closed_) return;
  try {
    step();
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
// goes on elsewhere (a refusal, or "100 Continue" on its way).
bool Connection::headComplete() {
  for (const auto& [name, value] : parser_->request().headers)
    if (equalsIgnoringASCIICase(name, "Content-Encoding") && encoded(value)) {
      refuse(415);
      return false;
    }
  if (!parser_->bodyExpected()) return true;
  // the body is still part of the request: its connection waits on, from the same moment
  arm(Clock::now() + limits_.bodyDeadline);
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
  dispatch_(shared_from_this(), std::move(request));
}

void Connection::answer(Reply reply) {
  guarded([&] {
    // from here it waits on the client to take the reply
    waitingSince_ = Clock::now();
    if (!reply.steps.empty()) {
      steps_ = std::move(reply.steps);
      return runSteps(0);
    }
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
  });
}

void Connection::refuse(int status) {
  waitingSince_ = Clock::time_point::min();
  keepAlive_ = false;
  parser_.reset();
  write(replyHead(status, {}, 0, true), [this] { closeCleanly(); });
}

void Connection::write(std::string bytes, std::function<void()> then) {
  out_ = std::move(bytes);
  arm(Clock::now() + limits_.writeDeadline);
  asio::async_write(stream_, asio::buffer(out_),
                    [self = shared_from_this(), then = std::move(then)](error_code ec, std::size_t) {
                      self->guarded([&] {
                        if (ec) return self->abort();
                        self->disarm();
                        then();
                      });
                    });
}

void Connection::runSteps(std::size_t at) {
  if (at == steps_.size()) return closeCleanly();
  Step& step = steps_[at];
  switch (step.kind) {
    case Step::Kind::write:
      waitingSince_ = Clock::now();
      return write(std::move(step.bytes), [this, at] { runSteps(at + 1); });
    case Step::Kind::pause:
      // the server holds the reply back, not the client
      waitingSince_.reset();
      pause_.expires_after(step.duration);
      return pause_.async_wait([self = shared_from_this(), at](error_code ec) {
        if (!ec) self->guarded([&] { self->runSteps(at + 1); });
      });
    case Step::Kind::close:
      return closeCleanly();
    case Step::Kind::reset:
      return reset();
  }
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
  pause_.cancel();
  error_code ignored;
  stream_.next_layer().close(ignored);
  ended_(this);
}

}  // namespace platform::https_server
