#include "platform/https_server/server.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/https_server/certificate.h"
#include "platform/https_server/certificate_file.h"
#include "platform/https_server/connection.h"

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
        workers(options.workers) {
    configureServerTLS(tls.native_handle(), served);
  }

  void listen(int wanted) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(wanted));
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

  void accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (ec) {
        retry.expires_after(kAcceptRetry);
        return retry.async_wait([this](error_code waited) {
          if (!waited) accept();
        });
      }
      error_code ignored;
      closeOnExec(socket.native_handle(), ignored);
      // memory running out costs this connection, never the accepting of the next
      try {
        admit(std::move(socket));
      } catch (...) {
      }
      accept();
    });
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
        std::move(socket), tls, limits,
        [this](std::shared_ptr<Connection> c, Request request) { dispatch(std::move(c), std::move(request)); },
        [this](Connection* ended) { connections.remove_if([ended](const auto& c) { return c.get() == ended; }); });
    connections.push_back(connection);
    try {
      connection->start();
    } catch (...) {
      connection->abort();
    }
  }

  void dispatch(std::shared_ptr<Connection> connection, Request request) {
    asio::post(workers, [this, connection = std::move(connection), request = std::move(request)]() mutable {
      // nothing may leave a worker: it would end the process
      try {
        Reply reply = handle(request);
        asio::post(io, [connection, reply = std::move(reply)]() mutable { connection->answer(std::move(reply)); });
      } catch (...) {
        try {
          asio::post(io, [connection] { connection->abort(); });
        } catch (...) {
        }
      }
    });
  }

  Reply handle(const Request& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      if (const auto it = handlers.find({request.method, request.path}); it != handlers.end()) handler = it->second;
    }
    Reply reply;
    reply.status = 404;
    if (!handler) return reply;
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

  // On the I/O thread: nothing more is accepted and every connection ends, then the thread ends.
  void closeAll() {
    error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    const auto ending = connections;
    for (const auto& c : ending) c->abort();
    io.stop();
  }

  const Options options;
  const Limits limits;
  CertificateFile certificate;
  // before the I/O context: the connections' TLS streams that its handlers hold use it
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  asio::thread_pool workers;
  std::list<std::shared_ptr<Connection>> connections;  // on the I/O thread only
  std::thread ioThread;
  int port = 0;

  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> handlers;
};

Server::Server(Options options) {
  const int wanted = options.port;
  impl_ = std::make_unique<Impl>(std::move(options), makeServedCertificate());
  impl_->listen(wanted);
  impl_->accept();
  impl_->ioThread = std::thread([impl = impl_.get()] {
    // a connection's step that throws ends that connection (see Connection); anything else that
    // escapes one handler of the I/O thread ends that handler alone, and the rest goes on
    for (;;) {
      try {
        impl->io.run();
        return;
      } catch (...) {
      }
    }
  });
}

Server::~Server() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->closeAll(); });
  impl_->ioThread.join();
  // handlers that are still running finish; their replies go nowhere
  impl_->workers.join();
  impl_->connections.clear();
}

int Server::port() const { return impl_->port; }

std::string Server::url(std::string_view pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(pathAndQuery);
}

const std::filesystem::path& Server::certificateFile() const { return impl_->certificate.path(); }

FileAt Server::certificate() const { return impl_->certificate.file(); }

Server::Handler Server::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  Handler& slot = impl_->handlers[{std::move(method), std::move(path)}];
  std::swap(slot, handler);
  return handler;
}

}  // namespace platform::https_server
