// Listener, connection registry and cap, protocol detection and the drain.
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
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "http/browser_guard.h"
#include "http/http_connection.h"
#include "http/runtime_context.h"
#include "log/hub_log.h"
#include "os/error.h"

namespace helper::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using detail::Clock;
using detail::Connection;
using detail::ServerContext;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

struct HttpServer::Shared {
  explicit Shared(asio::io_context& io) : io(io), acceptor(asio::make_strand(io)) {}

  // False when the server already drains, or is at its cap with no idle
  // connection to give way: the connection is not served.
  bool add(const std::shared_ptr<Connection>& connection) {
    std::shared_ptr<Connection> evicted;
    bool refused = false;
    bool report = false;
    {
      std::lock_guard lock(mutex);
      if (draining) return false;
      if (connections.size() - evicting < server->options.max_connections) {
        cap_reported = false;
      } else if ((evicted = longest_idle_locked())) {
        connections[evicted.get()].evicted = true;
        ++evicting;
      } else {
        refused = true;
        // Once per spell at the cap: a hoarding client must not flood the log.
        report = !std::exchange(cap_reported, true);
      }
      if (!refused) connections.emplace(connection.get(), Entry{connection, false});
    }
    if (evicted) evicted->evict();
    if (report) {
      server->log("[helper] connection refused: " + std::to_string(server->options.max_connections) +
                  " connections are open and none is idle");
    }
    return !refused;
  }

  // The idle connection that has waited longest, not already on its way out.
  std::shared_ptr<Connection> longest_idle_locked() {
    std::shared_ptr<Connection> oldest;
    std::optional<Clock::time_point> oldest_since;
    for (auto& [key, entry] : connections) {
      if (entry.evicted) continue;
      std::optional<Clock::time_point> since = entry.connection->idle_since();
      if (since && (!oldest_since || *since < *oldest_since)) {
        oldest_since = since;
        oldest = entry.connection;
      }
    }
    return oldest;
  }

  void remove(Connection* connection) {
    std::function<void()> report;
    {
      std::lock_guard lock(mutex);
      auto found = connections.find(connection);
      if (found != connections.end()) {
        if (found->second.evicted) --evicting;
        connections.erase(found);
      }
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
      for (auto& [key, entry] : connections) open.push_back(entry.connection);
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

  struct Entry {
    std::shared_ptr<Connection> connection;
    bool evicted;
  };

  asio::io_context& io;
  tcp::acceptor acceptor;
  std::shared_ptr<const ServerContext> server;
  std::weak_ptr<Shared> self;

  std::mutex mutex;
  std::unordered_map<Connection*, Entry> connections;
  std::size_t evicting = 0;  // connections told to close that have not ended yet
  bool cap_reported = false;
  bool draining = false;
  std::function<void()> on_drained;
};

namespace detail {

void ServerContext::log(std::string_view line) const {
  if (options.log) {
    options.log(line);
  } else {
    log::hub_log(line);
  }
}

Connection::Connection(Strand strand, tcp::socket socket, std::shared_ptr<const ServerContext> server)
    : strand(strand),
      socket(std::move(socket)),
      server(std::move(server)),
      peer(tcp_peer_of(this->socket)),
      deadline_(strand) {}

void Connection::request_stop() {
  // Posted even when it could run here: socket operations must not overlap
  // with the serving coroutine's, and on Windows only closing the socket ends
  // a read in progress.
  asio::post(strand, [self = shared_from_this()] {
    std::function<void()> on_stop;
    {
      std::lock_guard lock(self->mutex_);
      self->stopping_ = true;
      on_stop = self->on_stop_;
    }
    if (on_stop) on_stop();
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
  return [this] { close(); };
}

void Connection::arm_deadline(Clock::duration after) {
  const std::uint64_t generation = ++deadline_generation_;
  deadline_.expires_after(after);
  deadline_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& error) {
    auto self = weak.lock();
    // A timer re-armed or disarmed meanwhile: its completion may already have
    // been queued when that happened.
    if (!self || error || generation != self->deadline_generation_) return;
    self->timed_out_ = true;
    self->close();
  });
}

void Connection::disarm_deadline() {
  ++deadline_generation_;
  deadline_.cancel();
}

void Connection::set_idle(bool idle) {
  std::lock_guard lock(mutex_);
  if (!idle) {
    idle_since_.reset();
  } else if (!idle_since_) {
    idle_since_ = Clock::now();
  }
}

std::optional<Clock::time_point> Connection::idle_since() const {
  std::lock_guard lock(mutex_);
  return idle_since_;
}

void Connection::evict() {
  asio::post(strand, [self = shared_from_this()] { self->close(); });
}

void Connection::close() {
  boost::system::error_code ignored;
  socket.close(ignored);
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

asio::awaitable<void> close_gracefully(Connection& connection) {
  boost::system::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Closing with unread input would reset the connection and could destroy
  // the answer before the client read it. The deadline closes the socket, so
  // a read already queued when it fires cannot extend the wait.
  connection.arm_deadline(connection.server->options.linger);
  char discard[4096];
  for (;;) {
    auto [error, read] = co_await connection.socket.async_read_some(asio::buffer(discard), use_tuple);
    if (error) break;
  }
  connection.disarm_deadline();
  connection.close();
}

api::Reply refuse_before_routing(const ServerContext& server, std::string_view method, std::string_view target,
                                 std::string_view rule) {
  server.log("[helper] refused " + echo_capped(method) + " " + echo_capped(target) + ": " + std::string(rule));
  return api::status_text_reply(403, "Forbidden: this API does not serve requests from web pages\n");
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
asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection) {
  // Nothing has arrived yet: a drain or an eviction ends the connection.
  connection->set_idle(true);
  if (!connection->set_on_stop(connection->end_idle_wait())) co_return;
  const ServerOptions& options = connection->server->options;
  connection->arm_deadline(options.idle_timeout);
  std::string initial;
  char chunk[4096];
  while (initial.size() < kHttp2Preface.size() && kHttp2Preface.starts_with(initial)) {
    auto [error, read] = co_await connection->socket.async_read_some(asio::buffer(chunk), use_tuple);
    if (error) co_return;
    // The first bytes begin a request header.
    if (initial.empty()) connection->arm_deadline(options.header_timeout);
    initial.append(chunk, read);
  }
  connection->clear_on_stop();
  if (std::string_view(initial).starts_with(kHttp2Preface)) {
    connection->disarm_deadline();
    co_await detail::serve_http2(connection, std::move(initial));
  } else {
    co_await detail::serve_http1(connection, std::move(initial));
  }
}

asio::awaitable<void> accept_connections(std::shared_ptr<HttpServer::Shared> shared) {
  for (;;) {
    auto strand = asio::make_strand(shared->io);
    auto [error, socket] = co_await shared->acceptor.async_accept(strand, use_tuple);
    if (error) {
      if (error == asio::error::operation_aborted || !shared->acceptor.is_open()) break;
      // Out of sockets or a client that gave up: try again shortly.
      asio::steady_timer pause(shared->acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(strand, std::move(socket), shared->server);
    if (!shared->add(connection)) {
      connection->close();
      continue;
    }
    asio::co_spawn(strand, serve_connection(connection), [shared, connection](std::exception_ptr error) {
      if (error) shared->server->log("[helper] connection failed: " + exception_text(error));
      connection->clear_on_stop();
      connection->disarm_deadline();
      connection->close();
      shared->remove(connection.get());
    });
  }
}

}  // namespace

Expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(Runtime& runtime, std::uint16_t port,
                                                                    std::shared_ptr<const api::Router> router,
                                                                    Options options) {
  auto& io = runtime.context().io;
  auto shared = std::make_shared<Shared>(io);
  shared->self = shared;
  auto& acceptor = shared->acceptor;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
  // Lets a restarted listener take its port back from connections in
  // TIME_WAIT. On Windows the option would let two listeners share the port.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return unexpected(detail::socket_error_text(error));
  const std::uint16_t bound_port = acceptor.local_endpoint(error).port();
  if (error) return unexpected(detail::socket_error_text(error));
  shared->server =
      std::make_shared<const ServerContext>(ServerContext{io, std::move(router), std::move(options), bound_port});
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
  asio::co_spawn(shared_->acceptor.get_executor(), accept_connections(shared_),
                 [server = shared_->server](std::exception_ptr error) {
                   if (error) server->log("[helper] listener failed: " + exception_text(error));
                 });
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
