#include "platform/https_server/server.h"

#include <fcntl.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/foundation/threads.h"
#include "platform/https_server/certificate.h"
#include "platform/https_server/certificate_file.h"
#include "platform/https_server/connection.h"
#include "platform/https_server/exchange.h"
#include "platform/https_server/handler_memory.h"

namespace platform::https_server {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// How long a connection that ends throws away what still arrives, so that its client reads the
// reply rather than a reset.
constexpr std::chrono::milliseconds kDrainLimit{1000};
// How long accepting rests after a failure (no descriptor left, say) before it tries again.
constexpr std::chrono::milliseconds kAcceptRetry{50};

// Descriptors of the server are not handed to a program the process may start.
void closeOnExec(int fd, error_code& ec) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) ec.assign(errno, boost::system::system_category());
}

// The I/O thread's loop with what waits on it: made at start, where the system may refuse its
// descriptors.
struct EventLoop {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
};

std::unique_ptr<EventLoop> makeEventLoop(const std::string& name) {
  try {
    return std::make_unique<EventLoop>();
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error("cannot start " + name + "'s event loop: " + e.code().message());
  }
}

// Complete requests waiting for a worker, and the workers.
class Workers {
 public:
  struct Task {
    std::shared_ptr<Exchange> exchange;
    Request request;
  };

  ~Workers() { stop(); }

  // Throws ThreadStartError; those started before stay until stop().
  template <class Work>
  void start(std::size_t count, const std::string& what, Work work) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      threads_.push_back(startThread(what, [this, work] {
        while (auto task = next()) work(std::move(*task));
      }));
  }

  void add(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    more_.notify_one();
  }

  // Handlers that run finish; those still waiting never start.
  void stop() {
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(tasks_);
    }
    more_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::optional<Task> next() {
    std::unique_lock lock(mutex_);
    more_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return std::nullopt;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }

  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

struct Server::Impl {
  Impl(Options o, const ServedCertificate& served)
      : options(std::move(o)),
        limits{.bounds = {.head = kMaxRequestHead,
                          .fields = kMaxRequestFields,
                          .body = kMaxRequestBody,
                          .chunkLine = kMaxChunkLine,
                          .trailers = kMaxRequestTrailers},
               .headDeadline = options.headDeadline,
               .idleTimeout = options.idleTimeout,
               .bodyDeadline = options.bodyDeadline,
               .writeDeadline = options.writeDeadline,
               .drainLimit = kDrainLimit},
        certificate(options.certificateFolder, options.ownFolderPrefix, served.authorityPEM),
        room(options.maxBodiesHeld),
        loop(makeEventLoop(options.name)),
        door(std::make_shared<IoDoor>(loop->io)) {
    configureServerTLS(tls.native_handle(), served);
    door->changed = [this](const std::shared_ptr<Exchange>& exchange) { changed(exchange); };
  }

  // Whatever was started stops: the I/O thread first, so that every connection ends at once, then
  // the workers once their handlers return.
  ~Impl() {
    loop->io.stop();
    if (ioThread.joinable()) ioThread.join();
    closeAll();
    workers.stop();
    door->shut();
  }

  void listen(int wanted) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(wanted));
    auto& acceptor = loop->acceptor;
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) closeOnExec(acceptor.native_handle(), ec);
    // rebinding after a restart is fine; sharing a port another server listens on is not
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(wanted) + ": " + ec.message());
    port = acceptor.local_endpoint().port();
  }

  // The workers, then the I/O thread; ThreadStartError when one cannot start.
  void startThreads() {
    workers.start(options.workers, options.name + "'s worker threads",
                  [this](Workers::Task task) { work(std::move(task)); });
    ioThread = startThread(options.name + "'s I/O thread", [this] {
      // a connection's step that throws ends that connection (see Connection); anything else that
      // escapes one handler of the I/O thread ends that handler alone, and the rest goes on
      for (;;) {
        try {
          loop->io.run();
          return;
        } catch (...) {
        }
      }
    });
  }

  // Accepting goes on whatever admitting a connection threw: each operation is armed again in
  // memory of its own (see HandlerSlot), or, failing that, after a rest.
  void accept() {
    loop->acceptor.async_accept(inSlot(acceptSlot, [this](error_code ec, tcp::socket socket) {
      if (!loop->acceptor.is_open()) return;
      if (!ec) {
        // memory running out costs this connection, never the accepting of the next
        try {
          error_code ignored;
          closeOnExec(socket.native_handle(), ignored);
          admit(std::move(socket));
        } catch (...) {
        }
      }
      acceptAgain(static_cast<bool>(ec));
    }));
  }

  void acceptAgain(bool afterFailure) {
    try {
      if (!afterFailure) return accept();
    } catch (...) {
    }
    try {
      loop->retry.expires_after(kAcceptRetry);
      loop->retry.async_wait(inSlot(retrySlot, [this](error_code waited) {
        if (!waited) acceptAgain(false);
      }));
    } catch (...) {
    }
  }

  void admit(tcp::socket socket) {
    if (connections.size() >= options.maxConnections) {
      Connection* longest = nullptr;
      for (const auto& c : connections)
        if (c->waitingSince() && (!longest || *c->waitingSince() < *longest->waitingSince())) longest = c.get();
      if (!longest) return;  // every one is being answered: the new one goes
      longest->abort();
    }
    auto connection = std::make_shared<Connection>(
        std::move(socket), tls, limits, room,
        [this](std::shared_ptr<Connection> c, Request request, std::size_t bodyRoom) {
          return dispatch(std::move(c), std::move(request), bodyRoom);
        },
        [this](Connection* ended) { connections.remove_if([ended](const auto& c) { return c.get() == ended; }); });
    connections.push_back(connection);
    try {
      connection->start();
    } catch (...) {
      connection->abort();
    }
  }

  std::shared_ptr<Exchange> dispatch(std::shared_ptr<Connection> connection, Request request, std::size_t bodyRoom) {
    auto exchange = std::make_shared<Exchange>(connection, door, bodyRoom);
    workers.add({exchange, std::move(request)});
    return exchange;
  }

  // On a worker: nothing may leave it, it would end the process.
  void work(Workers::Task task) {
    answer(*task.exchange, std::move(task.request));
    // after the request (and its body) is gone
    task.exchange->handled();
  }

  void answer(Exchange& exchange, Request request) {
    try {
      Reply reply = handle(request);
      if (!reply.later) return exchange.reply(std::move(reply));
      const auto later = std::move(reply.later);
      later(Responder(exchange.shared_from_this()));
    } catch (...) {
      exchange.end(Exchange::End::abort);
    }
  }

  Reply handle(const Request& request) {
    Handler handler;
    std::string allowed;
    {
      std::lock_guard lock(mutex);
      if (const auto path = handlers.find(request.path); path != handlers.end()) {
        if (const auto it = path->second.find(request.method); it != path->second.end()) handler = it->second;
        if (!handler)
          for (const auto& [method, other] : path->second)
            if (other) allowed += (allowed.empty() ? "" : ", ") + method;
      }
    }
    Reply reply;
    if (!handler) {
      reply.status = allowed.empty() ? 404 : 405;
      if (!allowed.empty()) reply.headers.emplace_back("Allow", std::move(allowed));
      return reply;
    }
    try {
      return handler(request);
    } catch (const std::exception& e) {
      reply.status = 500;
      reply.body = toBytes(std::string("handler threw: ") + e.what());
    } catch (...) {
      reply.status = 500;
      reply.body = toBytes("handler threw");
    }
    return reply;
  }

  // On the I/O thread: what a request's handling brought. Its body's room is given back once the
  // handling has ended, whatever became of its connection.
  void changed(const std::shared_ptr<Exchange>& exchange) {
    Exchange::Change change = exchange->take();
    if (change.handled) room.give(exchange->bodyRoom);
    if (const auto connection = exchange->connection.lock()) connection->changed(exchange, std::move(change));
  }

  // Nothing more is accepted and every connection ends; on the I/O thread, or once it has ended.
  void closeAll() {
    error_code ignored;
    loop->acceptor.close(ignored);
    loop->retry.cancel();
    const auto ending = connections;
    for (const auto& c : ending) c->abort();
  }

  const Options options;
  const Limits limits;
  CertificateFile certificate;
  // before the event loop: the connections' TLS streams that its handlers hold use it
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // before the event loop too: what is still in it at its end lives there, or holds on to them
  HandlerSlot acceptSlot;
  HandlerSlot retrySlot;
  BodyRoom room;  // on the I/O thread only
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<IoDoor> door;
  std::list<std::shared_ptr<Connection>> connections;  // on the I/O thread only
  Workers workers;
  std::thread ioThread;
  int port = 0;

  std::mutex mutex;
  // by path, then method
  std::map<std::string, std::map<std::string, Handler>> handlers;
};

Server::Server(Options options) {
  const std::string name = options.name;
  const int wanted = options.port;
  try {
    impl_ = std::make_unique<Impl>(std::move(options), makeServedCertificate());
    impl_->listen(wanted);
    impl_->accept();
    impl_->startThreads();
  } catch (const std::bad_alloc&) {
    impl_.reset();
    throw std::runtime_error("cannot start " + name + ": " + std::strerror(ENOMEM));
  } catch (const boost::system::system_error& e) {
    // what the system refused on the way (the TLS context, say); the event loop says itself
    impl_.reset();
    throw std::runtime_error("cannot start " + name + ": " + e.code().message());
  }
}

Server::~Server() = default;

int Server::port() const { return impl_->port; }

std::string Server::url(std::string_view pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(pathAndQuery);
}

const std::filesystem::path& Server::certificateFile() const { return impl_->certificate.path(); }

FileAt Server::certificate() const { return impl_->certificate.file(); }

Server::Handler Server::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  Handler& slot = impl_->handlers[std::move(path)][std::move(method)];
  std::swap(slot, handler);
  return handler;
}

}  // namespace platform::https_server
