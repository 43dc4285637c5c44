#include "platform/https_server/exchange.h"

#include <boost/asio/post.hpp>

namespace platform::https_server {

void Exchange::reply(Reply reply) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  // a whole reply cannot follow pieces of one: the client would read them as one
  if (written_) {
    change_.end = End::abort;
  } else {
    change_.reply.emplace(std::move(reply));
  }
  tell();
}

void Exchange::write(std::string bytes) {
  std::lock_guard lock(mutex_);
  if (ended_ || bytes.empty()) return;
  written_ = true;
  try {
    if (change_.bytes.empty()) {
      change_.bytes = std::move(bytes);
    } else {
      change_.bytes.append(bytes);
    }
  } catch (...) {
    // a piece lost would corrupt the reply: it ends instead
    ended_ = true;
    change_.end = End::abort;
  }
  tell();
}

void Exchange::end(End how) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  change_.end = how;
  tell();
}

void Exchange::handled() {
  std::lock_guard lock(mutex_);
  change_.handled = true;
  tell();
}

Exchange::Change Exchange::take() {
  std::lock_guard lock(mutex_);
  told_ = false;
  Change taken = std::move(change_);
  change_ = Change{};
  return taken;
}

void Exchange::tell() {
  if (told_) return;
  std::lock_guard lock(door_->mutex);
  if (!door_->io) return;
  // the operation fits the slot, which is free: posting takes no memory, and cannot fail for it
  try {
    boost::asio::post(*door_->io, inSlot(slot_, [self = shared_from_this(), door = door_] { door->changed(self); }));
    told_ = true;
  } catch (...) {
  }
}

struct Responder::Handle {
  explicit Handle(std::shared_ptr<Exchange> e) : exchange(std::move(e)) {}
  // a reply nobody will give any more must not leave its connection being handled for ever
  ~Handle() { exchange->end(Exchange::End::abort); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  const std::shared_ptr<Exchange> exchange;
};

Responder::Responder(std::shared_ptr<Exchange> exchange) : handle_(std::make_shared<Handle>(std::move(exchange))) {}

void Responder::reply(Reply reply) const { handle_->exchange->reply(std::move(reply)); }

void Responder::write(std::string bytes) const { handle_->exchange->write(std::move(bytes)); }

void Responder::close() const { handle_->exchange->end(Exchange::End::close); }

void Responder::abort() const { handle_->exchange->end(Exchange::End::abort); }

}  // namespace platform::https_server
