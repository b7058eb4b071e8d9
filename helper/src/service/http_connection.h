#pragma once
// What the protocol halves of the HTTP server share. Internal to the server's
// translation units: it speaks Asio.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <string>

#include "api/router.h"

namespace helper::service::detail {

// One accepted connection. Its socket's executor is a strand: the coroutines
// that serve it and everything posted to it run one at a time.
struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket socket) : socket(std::move(socket)) {}

  boost::asio::ip::tcp::socket socket;
  // The server drains: finish the exchange in flight, take no new one.
  bool stopping = false;
  // What the current phase does when draining begins (close an idle
  // connection, send GOAWAY, ...); nothing while an exchange is in flight.
  std::function<void()> on_stop;
};

// Marks `connection` as stopping and runs its on_stop, on its strand.
void request_stop(const std::shared_ptr<Connection>& connection);

// Routes `request` and waits, without holding a thread, for the reply from
// wherever the handler sends it.
boost::asio::awaitable<api::Reply> route(std::shared_ptr<const api::Router> router, api::Request request);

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

}  // namespace helper::service::detail
