#pragma once
// What the protocol halves of the HTTP server share. Internal to the server's
// translation units: it speaks Asio.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/router.h"
#include "http/server_options.h"

namespace helper::http::detail {

// Both IPv4 ends of an accepted socket; none when either cannot be read.
std::optional<api::TcpPeer> tcp_peer_of(const boost::asio::ip::tcp::socket& socket);

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

// What every connection of one server shares.
struct ServerContext {
  boost::asio::io_context& io;
  std::shared_ptr<const api::Router> router;
  ServerOptions options;
  std::uint16_t port;

  void log(std::string_view line) const;
};

// One accepted connection. Everything that touches its socket runs on its
// strand: the protocol that serves it, its deadline, and a drain's or an
// eviction's request to end it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Strand strand, boost::asio::ip::tcp::socket socket, std::shared_ptr<const ServerContext> server);

  Strand strand;
  boost::asio::ip::tcp::socket socket;
  std::shared_ptr<const ServerContext> server;
  // Read once at accept; every request on the connection carries it.
  const std::optional<api::TcpPeer> peer;

  // The server drains: finish the exchange in flight, take no new one. Runs
  // the current on_stop on the connection's strand; callable from any thread.
  void request_stop();
  bool stopping() const;
  // What a drain does to the connection in its current phase (end an idle
  // one, send GOAWAY, ...). False, and nothing set, when it already drains.
  bool set_on_stop(std::function<void()> on_stop);
  // Nothing to do on a drain: an exchange is in flight, or the connection ends.
  void clear_on_stop();

  // An on_stop for a connection that waits for its next request, or for the
  // rest of one that stalls: closes it.
  std::function<void()> end_idle_wait();

  // Closes the socket when `after` has passed without disarm_deadline(); on
  // the strand only. Closing is what makes it stick: no operation queued
  // meanwhile can revive the connection.
  void arm_deadline(Clock::duration after);
  void disarm_deadline();
  bool timed_out() const { return timed_out_; }

  // Whether the connection may be evicted to admit another: true while no
  // handler runs for it and no reply is being written. Callable from any thread.
  void set_idle(bool idle);
  std::optional<Clock::time_point> idle_since() const;
  // Closes the connection on its strand; callable from any thread.
  void evict();

  void close();

 private:
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::function<void()> on_stop_;
  std::optional<Clock::time_point> idle_since_;

  boost::asio::steady_timer deadline_;
  std::uint64_t deadline_generation_ = 0;
  bool timed_out_ = false;
};

// The reply of one routed request, from whichever thread the handler sends it.
class PendingReply;

// Routes `request`; most handlers have answered when this returns.
std::shared_ptr<PendingReply> start_route(const api::Router& router, const api::Request& request);
// The reply if it has arrived.
std::optional<api::Reply> take_reply(PendingReply& pending);
// Waits, without holding a thread, for a reply that has not arrived yet.
boost::asio::awaitable<api::Reply> wait_reply(std::shared_ptr<PendingReply> pending);

// The answer to a request refused before routing (see browser_guard.h), and
// its log line.
api::Reply refuse_before_routing(const ServerContext& server, std::string_view method, std::string_view target,
                                 std::string_view rule);

// Ends the connection so that the client still reads what was written: stop
// sending, discard what the client still sends for a short while, close.
boost::asio::awaitable<void> close_gracefully(Connection& connection);

// "<system message> (os error N)" for a socket error.
std::string socket_error_text(const boost::system::error_code& error);

// Serve the rest of a connection whose first bytes, `initial`, were read to
// tell the protocols apart. A header deadline armed for them still runs.
boost::asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection, std::string initial);
boost::asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection, std::string initial);

}  // namespace helper::http::detail
