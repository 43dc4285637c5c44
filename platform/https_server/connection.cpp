#include "platform/https_server/connection.h"

#include <boost/asio/write.hpp>

#include <string_view>
#include <utility>

namespace platform::https_server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Whether the error is the parser's (a malformed request), not the connection's.
bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// Beast's views are Boost's.
std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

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

void Connection::start() {
  waitingSince_ = Clock::now();
  // the deadline of the first head runs from here, through the handshake and however the head
  // trickles in
  arm(*waitingSince_ + limits_.headDeadline);
  error_code ignored;
  // a reply may go out in several writes: none may wait for the client's delayed acknowledgement
  stream_.next_layer().set_option(tcp::no_delay(true), ignored);
  stream_.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
    if (self->closed_) return;
    if (ec) return self->abort();
    self->readHead();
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

void Connection::readHead() {
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(limits_.maxHead));
  parser_->body_limit(limits_.maxBody);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->headRead(ec); });
}

void Connection::headRead(error_code ec) {
  if (closed_) return;
  // the start line is parsed on its own: without a target it did not end within the bound
  if (ec == http::error::header_limit) return refuse(parser_->get().target().empty() ? 414 : 431);
  // a declared length past the bound: refused before any of the body is read
  if (ec == http::error::body_limit) return refuse(413);
  if (ec == http::error::end_of_stream || (ec && !isParseError(ec))) return abort();
  if (ec) return refuse(400);

  waitingSince_.reset();
  const auto& head = parser_->get();
  for (const auto& field : head)
    if (equalsIgnoringASCIICase(view(field.name_string()), "Content-Encoding") && encoded(view(field.value())))
      return refuse(415);
  if (parser_->is_done()) return handOn();
  const auto expect = head.find(http::field::expect);
  if (head.version() >= 11 && expect != head.end() && equalsIgnoringASCIICase(view(expect->value()), "100-continue"))
    return write("HTTP/1.1 100 Continue\r\n\r\n", [this] { readBody(); });
  readBody();
}

void Connection::readBody() {
  arm(Clock::now() + limits_.bodyDeadline);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](error_code ec, std::size_t) { self->bodyRead(ec); });
}

void Connection::bodyRead(error_code ec) {
  if (closed_) return;
  // a body without a declared length is refused at the bound as it arrives
  if (ec == http::error::body_limit) return refuse(413);
  if (ec && isParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
    return refuse(400);
  if (ec) return abort();
  handOn();
}

void Connection::handOn() {
  disarm();
  auto message = parser_->release();
  parser_.reset();
  keepAlive_ = message.keep_alive();
  keepAliveAsked_ = keepAlive_ && message.version() < 11;
  headOnly_ = message.method() == http::verb::head;
  Request request;
  request.method = std::string(view(message.method_string()));
  const std::string_view target = view(message.target());
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : message)
    request.headers.emplace_back(std::string(view(field.name_string())), std::string(view(field.value())));
  request.body = std::move(message.body());
  dispatch_(shared_from_this(), std::move(request));
}

void Connection::answer(Reply reply) {
  if (closed_) return;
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
    readHead();
  });
}

void Connection::refuse(int status) {
  waitingSince_ = Clock::time_point::min();
  keepAlive_ = false;
  write(replyHead(status, {}, 0, true), [this] { closeCleanly(); });
}

void Connection::write(std::string bytes, std::function<void()> then) {
  out_ = std::move(bytes);
  arm(Clock::now() + limits_.writeDeadline);
  asio::async_write(stream_, asio::buffer(out_),
                    [self = shared_from_this(), then = std::move(then)](error_code ec, std::size_t) {
                      if (self->closed_) return;
                      if (ec) return self->abort();
                      self->disarm();
                      then();
                    });
}

void Connection::runSteps(std::size_t at) {
  if (closed_) return;
  if (at == steps_.size()) return closeCleanly();
  Step& step = steps_[at];
  switch (step.kind) {
    case Step::Kind::write:
      return write(std::move(step.bytes), [this, at] { runSteps(at + 1); });
    case Step::Kind::pause:
      pause_.expires_after(step.duration);
      return pause_.async_wait([self = shared_from_this(), at](error_code ec) {
        if (!ec && !self->closed_) self->runSteps(at + 1);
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
    if (self->closed_) return;
    error_code ignored;
    self->stream_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
    self->drain();
  });
}

void Connection::drain() {
  scrap_.resize(16384);
  stream_.next_layer().async_read_some(asio::buffer(scrap_), [self = shared_from_this()](error_code ec, std::size_t) {
    if (self->closed_) return;
    if (ec) return self->abort();
    self->drain();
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
