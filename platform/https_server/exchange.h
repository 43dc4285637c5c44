// One request's way back to its connection: what the reply is to be, set from any thread (see
// Responder) and taken on the I/O thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/https_server/handler_memory.h"
#include "platform/https_server/message.h"

namespace platform::https_server {

class Connection;

// The way to the I/O thread for what other threads answer; shut when the server stops, after which
// nothing goes through it.
struct IoDoor {
  explicit IoDoor(boost::asio::io_context& loop) : io(&loop) {}

  std::mutex mutex;
  boost::asio::io_context* io;  // none once shut
  // On the I/O thread: an exchange has something new.
  std::function<void(const std::shared_ptr<Exchange>&)> changed;

  void shut() {
    std::lock_guard lock(mutex);
    io = nullptr;
  }
};

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  enum class End { none, close, abort };
  // What is new since the I/O thread last took it.
  struct Change {
    std::optional<Reply> reply;
    std::string bytes;
    End end = End::none;
    bool handled = false;  // its handler has returned, and its request (with the body) is gone
  };

  Exchange(std::weak_ptr<Connection> connection, std::shared_ptr<IoDoor> door, std::size_t bodyRoom)
      : connection(std::move(connection)), bodyRoom(bodyRoom), door_(std::move(door)) {}

  // From any thread; none of these throws. Only the first end counts (see Responder).
  void reply(Reply reply);
  void write(std::string bytes);
  void end(End how);
  void handled();

  // On the I/O thread.
  Change take();

  const std::weak_ptr<Connection> connection;
  const std::size_t bodyRoom;  // what its request's body took of the room all bodies share

 private:
  // Tells the I/O thread, once until it takes what is new; with mutex_ held.
  void tell();

  std::mutex mutex_;
  const std::shared_ptr<IoDoor> door_;
  Change change_;
  bool written_ = false;
  bool ended_ = false;
  bool told_ = false;
  // one telling in flight at a time: it is taken, and its memory free, before the next
  HandlerSlot slot_;
};

}  // namespace platform::https_server
