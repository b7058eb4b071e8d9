// Listener, connection registry, protocol detection and the drain.
#include "http/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "http/http_connection.h"
#include "http/runtime_context.h"
#include "os/error.h"

namespace helper::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using detail::Connection;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

struct HttpServer::Shared {
  Shared(asio::io_context& io, std::shared_ptr<const api::Router> router)
      : io(io), acceptor(asio::make_strand(io)), router(std::move(router)) {}

  // False when the server already drains: the connection is not served.
  bool add(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex);
    if (draining) return false;
    connections.emplace(connection.get(), connection);
    return true;
  }

  void remove(Connection* connection) {
    std::function<void()> report;
    {
      std::lock_guard lock(mutex);
      connections.erase(connection);
      report = take_drained_locked();
    }
    if (report) report();
  }

  void begin_drain() {
    std::vector<std::shared_ptr<Connection>> open;
    std::function<void()> report;
    {
      std::lock_guard lock(mutex);
      draining = true;
      for (auto& [key, connection] : connections) open.push_back(connection);
      report = take_drained_locked();
    }
    close_listener();
    for (auto& connection : open) connection->request_stop();
    if (report) report();
  }

  void close_listener() {
    asio::dispatch(acceptor.get_executor(), [this, keep = self.lock()] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
    });
  }

  std::function<void()> take_drained_locked() {
    if (!draining || !connections.empty() || !on_drained) return {};
    return std::exchange(on_drained, nullptr);
  }

  asio::io_context& io;
  tcp::acceptor acceptor;
  std::shared_ptr<const api::Router> router;
  std::weak_ptr<Shared> self;

  std::mutex mutex;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> connections;
  bool draining = false;
  std::function<void()> on_drained;
};

namespace detail {

void Connection::request_stop() {
  // Posted even when it could run here: socket operations must not overlap
  // with the serving coroutine's, and on Windows only closing the socket ends
  // a read in progress.
  asio::post(socket.get_executor(), [self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    self->stopping_ = true;
    if (self->on_stop_) self->on_stop_();
  });
}

bool Connection::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool Connection::set_on_stop(std::function<void()> on_stop) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  on_stop_ = std::move(on_stop);
  return true;
}

void Connection::clear_on_stop() {
  std::lock_guard lock(mutex_);
  on_stop_ = nullptr;
}

std::function<void()> Connection::end_idle_wait() {
  // Runs on the strand (request_stop), while the serving coroutine waits.
  return [this] {
    boost::system::error_code ignored;
    socket.close(ignored);
  };
}

std::optional<api::TcpPeer> tcp_peer_of(const asio::ip::tcp::socket& socket) {
  boost::system::error_code error;
  auto client = socket.remote_endpoint(error);
  if (error || !client.address().is_v4()) return std::nullopt;
  auto server = socket.local_endpoint(error);
  if (error || !server.address().is_v4()) return std::nullopt;
  return api::TcpPeer{{client.address().to_v4().to_uint(), client.port()},
                      {server.address().to_v4().to_uint(), server.port()}};
}

std::string socket_error_text(const boost::system::error_code& error) {
#ifdef _WIN32
  if (error.category() == boost::system::system_category()) return os::describe_error(error.value());
#endif
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

namespace {

asio::awaitable<void> linger_then_close(Connection& connection) {
  boost::system::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Closing with unread input would reset the connection and could destroy
  // the answer before the client read it.
  asio::steady_timer bound(co_await asio::this_coro::executor, std::chrono::seconds(1));
  bound.async_wait([&connection](const boost::system::error_code& error) {
    boost::system::error_code ignored;
    if (!error) connection.socket.cancel(ignored);
  });
  char discard[4096];
  for (;;) {
    auto [error, read] = co_await connection.socket.async_read_some(asio::buffer(discard), use_tuple);
    if (error) break;
  }
  bound.cancel();
  connection.socket.close(ignored);
}

}  // namespace

asio::awaitable<void> close_gracefully(Connection& connection) {
  // On a strand of its own, so that the bound's handler and the reads take turns.
  auto strand = asio::make_strand(connection.socket.get_executor());
  co_await asio::co_spawn(strand, linger_then_close(connection), asio::use_awaitable);
}

class PendingReply {
 public:
  void deliver(api::Reply reply) {
    std::function<void(api::Reply)> waiter;
    {
      std::lock_guard lock(mutex_);
      if (!waiter_) {
        reply_ = std::move(reply);
        return;
      }
      waiter = std::move(waiter_);
    }
    waiter(std::move(reply));
  }

  std::optional<api::Reply> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(reply_, std::nullopt);
  }

  template <class Handler>
  void wait(Handler handler) {
    auto executor = asio::get_associated_executor(handler);
    auto shared_handler = std::make_shared<Handler>(std::move(handler));
    std::function<void(api::Reply)> resume = [executor, shared_handler](api::Reply reply) {
      asio::post(executor,
                 [shared_handler, reply = std::move(reply)]() mutable { (*shared_handler)(std::move(reply)); });
    };
    std::optional<api::Reply> ready;
    {
      std::lock_guard lock(mutex_);
      if (reply_) {
        ready = std::exchange(reply_, std::nullopt);
      } else {
        waiter_ = resume;
      }
    }
    if (ready) resume(std::move(*ready));
  }

 private:
  std::mutex mutex_;
  std::optional<api::Reply> reply_;
  std::function<void(api::Reply)> waiter_;
};

std::shared_ptr<PendingReply> start_route(const api::Router& router, const api::Request& request) {
  auto pending = std::make_shared<PendingReply>();
  router.dispatch(request, api::Respond([pending](api::Reply reply) { pending->deliver(std::move(reply)); }));
  return pending;
}

std::optional<api::Reply> take_reply(PendingReply& pending) { return pending.take(); }

asio::awaitable<api::Reply> wait_reply(std::shared_ptr<PendingReply> pending) {
  // No temporaries around the co_await: GCC 12 destroys some of those twice.
  auto wait_for_reply = [pending](auto handler) { pending->wait(std::move(handler)); };
  api::Reply reply = co_await asio::async_initiate<decltype(asio::use_awaitable), void(api::Reply)>(
      wait_for_reply, asio::use_awaitable);
  co_return reply;
}

}  // namespace detail

namespace {

// Reads until the first bytes either are the HTTP/2 connection preface or
// cannot become it, then hands the connection to that protocol.
asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<HttpServer::Shared> shared) {
  // Nothing has arrived yet: a drain ends the connection.
  if (!connection->set_on_stop(connection->end_idle_wait())) co_return;
  std::string initial;
  char chunk[4096];
  while (initial.size() < kHttp2Preface.size() && kHttp2Preface.starts_with(initial)) {
    auto [error, read] = co_await connection->socket.async_read_some(asio::buffer(chunk), use_tuple);
    if (error) co_return;
    initial.append(chunk, read);
  }
  connection->clear_on_stop();
  if (std::string_view(initial).starts_with(kHttp2Preface)) {
    co_await detail::serve_http2(connection, std::move(initial), shared->router, shared->io);
  } else {
    co_await detail::serve_http1(connection, std::move(initial), shared->router);
  }
}

asio::awaitable<void> accept_connections(std::shared_ptr<HttpServer::Shared> shared) {
  for (;;) {
    auto [error, socket] = co_await shared->acceptor.async_accept(asio::make_strand(shared->io), use_tuple);
    if (error) {
      if (error == asio::error::operation_aborted || !shared->acceptor.is_open()) break;
      // Out of sockets or a client that gave up: try again shortly.
      asio::steady_timer pause(shared->acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket));
    if (!shared->add(connection)) {
      connection->socket.close(ignored);
      continue;
    }
    asio::co_spawn(connection->socket.get_executor(), serve_connection(connection, shared),
                   [shared, connection](std::exception_ptr) {
                     connection->clear_on_stop();
                     boost::system::error_code ignored;
                     connection->socket.close(ignored);
                     shared->remove(connection.get());
                   });
  }
}

}  // namespace

Expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(Runtime& runtime, std::uint16_t port,
                                                                    std::shared_ptr<const api::Router> router) {
  auto shared = std::make_shared<Shared>(runtime.context().io, std::move(router));
  shared->self = shared;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code error;
  shared->acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
  // Lets a restarted listener take its port back from connections in
  // TIME_WAIT. On Windows the option would let two listeners share the port.
  if (!error) shared->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
  if (!error) shared->acceptor.bind(endpoint, error);
  if (!error) shared->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return unexpected(detail::socket_error_text(error));
  const std::uint16_t bound_port = shared->acceptor.local_endpoint(error).port();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(shared), bound_port));
}

HttpServer::~HttpServer() {
  if (!serving_) close();
}

void HttpServer::serve(ShutdownReceiver shutdown, std::function<void()> drained) {
  serving_ = true;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->on_drained = std::move(drained);
  }
  asio::co_spawn(shared_->acceptor.get_executor(), accept_connections(shared_), asio::detached);
  // The drain starts on the runtime, never inside the control handler's call.
  // That thread is outside the runtime, and the drain can end with the runtime
  // destroyed: the drain waits until the thread has left post() and dropped
  // its reference to the server, so that nothing of the runtime is touched
  // from there afterwards.
  auto posting = std::make_shared<std::mutex>();
  std::move(shutdown).on_signal([weak = std::weak_ptr<Shared>(shared_), posting] {
    std::lock_guard posting_lock(*posting);
    std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    asio::post(shared->io, [shared, posting] {
      { std::lock_guard posted(*posting); }
      shared->begin_drain();
    });
    shared.reset();
  });
}

void HttpServer::close() { shared_->close_listener(); }

}  // namespace helper::http
