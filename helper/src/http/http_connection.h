#pragma once
// What the protocol halves of the HTTP server share. Internal to the server's
// translation units: it speaks Asio.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/router.h"

namespace helper::http::detail {

// Both IPv4 ends of an accepted socket; none when either cannot be read.
std::optional<api::TcpPeer> tcp_peer_of(const boost::asio::ip::tcp::socket& socket);

// One accepted connection. Its socket's executor is a strand: what serves
// the connection, and a drain's request to stop it, take turns there. (An
// HTTP/2 session runs its reader and writer on a strand of its own.)
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  explicit Connection(boost::asio::ip::tcp::socket socket)
      : socket(std::move(socket)), peer(tcp_peer_of(this->socket)) {}

  boost::asio::ip::tcp::socket socket;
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

  // An on_stop for a connection that waits for its next request: closes it.
  std::function<void()> end_idle_wait();

 private:
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::function<void()> on_stop_;
};

// The reply of one routed request, from whichever thread the handler sends it.
class PendingReply;

// Routes `request`; most handlers have answered when this returns.
std::shared_ptr<PendingReply> start_route(const api::Router& router, const api::Request& request);
// The reply if it has arrived.
std::optional<api::Reply> take_reply(PendingReply& pending);
// Waits, without holding a thread, for a reply that has not arrived yet.
boost::asio::awaitable<api::Reply> wait_reply(std::shared_ptr<PendingReply> pending);

// Ends the connection so that the client still reads what was written: stop
// sending, discard what the client still sends for a short while, close.
boost::asio::awaitable<void> close_gracefully(Connection& connection);

// "<system message> (os error N)" for a socket error.
std::string socket_error_text(const boost::system::error_code& error);

// Serve the rest of a connection whose first bytes, `initial`, were read to
// tell the protocols apart.
boost::asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection, std::string initial,
                                         std::shared_ptr<const api::Router> router);
boost::asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection, std::string initial,
                                         std::shared_ptr<const api::Router> router, boost::asio::io_context& io);

}  // namespace helper::http::detail
