// HTTP/1.1 with keep-alive, through Boost.Beast.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/ascii.h"
#include "http/browser_guard.h"
#include "http/http_connection.h"

namespace helper::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using RequestParser = http::request_parser<http::string_body>;

bool is_http_error(const boost::system::error_code& error) {
  return error.category() == http::make_error_code(http::error::end_of_stream).category();
}

// A route's wish to read the body, made while the router dispatches.
struct BodyWanted {
  std::function<void(api::RequestBody)> deliver;
  bool open = true;  // the router is still dispatching
};

// The request as the router sees it, header only; a route that uses the body
// asks for it through `wanted`.
api::Request make_request(RequestParser& parser, const std::shared_ptr<BodyWanted>& wanted,
                          const std::optional<api::TcpPeer>& peer) {
  auto& message = parser.get();
  api::Request request;
  request.peer = peer;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) {
    if (field.name() != http::field::content_type) continue;
    if (request.content_type) {
      *request.content_type += ", ";
      *request.content_type += std::string(field.value());
    } else {
      request.content_type = std::string(field.value());
    }
  }
  request.read_body = [wanted](std::function<void(api::RequestBody)> deliver) {
    if (!wanted->open || wanted->deliver) {
      deliver(api::RequestBody{api::RequestBody::State::Failed, {}, "the body was read already"});
      return;
    }
    wanted->deliver = std::move(deliver);
  };
  return request;
}

std::optional<std::string> browser_refusal(const RequestParser& parser, std::uint16_t port) {
  BrowserGuard guard(port);
  for (const auto& field : parser.get()) guard.header(field.name_string(), field.value());
  return guard.refusal();
}

http::response<http::string_body> make_response(api::Reply reply, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  for (auto& [name, value] : reply.headers) response.set(name, value);
  response.body() = std::move(reply.body);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  // A HEAD answer announces the body's size but carries none.
  if (head) response.body().clear();
  return response;
}

// Writes `message`; a write that makes no progress for the write timeout ends
// the connection. False when the message was not written whole.
template <bool IsRequest, class Body>
asio::awaitable<bool> write_message(Connection& connection, http::message<IsRequest, Body>& message) {
  http::serializer<IsRequest, Body> serializer(message);
  bool written = true;
  while (!serializer.is_done()) {
    connection.arm_deadline(connection.server->options.write_timeout);
    auto [error, bytes] = co_await http::async_write_some(connection.socket, serializer, use_tuple);
    if (error) {
      written = false;
      break;
    }
  }
  connection.disarm_deadline();
  co_return written;
}

// The stack's own answer to a request it could not parse; the connection ends.
asio::awaitable<void> answer_malformed(Connection& connection, const boost::system::error_code& error) {
  const auto status =
      error == http::error::header_limit ? http::status::request_header_fields_too_large : http::status::bad_request;
  http::response<http::empty_body> response{status, 11};
  response.keep_alive(false);
  response.prepare_payload();
  if (co_await write_message(connection, response)) co_await close_gracefully(connection);
}

// Reads the rest of the body; no byte for the body timeout ends the connection.
asio::awaitable<api::RequestBody> read_body(Connection& connection, beast::flat_buffer& buffer, RequestParser& parser) {
  api::RequestBody body;
  while (!parser.is_done()) {
    connection.arm_deadline(connection.server->options.body_timeout);
    auto [error, bytes] = co_await http::async_read_some(connection.socket, buffer, parser, use_tuple);
    if (error == http::error::body_limit) {
      body.state = api::RequestBody::State::TooLarge;
      break;
    }
    if (error) {
      body.state = api::RequestBody::State::Failed;
      body.error = error.message();
      break;
    }
  }
  connection.disarm_deadline();
  if (body.state == api::RequestBody::State::Complete) body.bytes = std::move(parser.get().body());
  co_return body;
}

// Takes a body that no route reads when it has arrived whole already, so that
// the connection can go on.
void skip_buffered_body(RequestParser& parser, beast::flat_buffer& buffer) {
  while (!parser.is_done() && buffer.size() > 0) {
    boost::system::error_code error;
    const std::size_t used = parser.put(buffer.data(), error);
    buffer.consume(used);
    if (error || used == 0) break;
  }
  if (parser.is_done()) parser.get().body().clear();
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection, std::string initial) {
  const ServerContext& server = *connection->server;
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(initial.size()), asio::buffer(initial)));

  for (;;) {
    if (connection->stopping()) break;
    RequestParser parser;
    parser.body_limit(api::kMaxRequestBodyBytes);

    // Until a whole header has arrived the connection is idle: a drain or an
    // eviction closes it. The first request's header deadline, when it has
    // begun, runs since its first byte.
    connection->set_idle(true);
    if (!connection->set_on_stop(connection->end_idle_wait())) break;
    if (buffer.size() == 0) {
      connection->arm_deadline(server.options.idle_timeout);
      auto [error, read] = co_await connection->socket.async_read_some(buffer.prepare(4096), use_tuple);
      if (error) break;
      buffer.commit(read);
      connection->arm_deadline(server.options.header_timeout);
    }
    auto [header_error, header_bytes] = co_await http::async_read_header(connection->socket, buffer, parser, use_tuple);
    connection->disarm_deadline();
    if (connection->timed_out()) break;

    std::optional<api::RequestBody::State> body_state;
    if (header_error == http::error::body_limit) {
      // The header is whole; the announced body is too large to read.
      body_state = api::RequestBody::State::TooLarge;
    } else if (header_error) {
      connection->clear_on_stop();
      const bool client_gone = header_error == http::error::end_of_stream ||
                               header_error == http::error::partial_message || !is_http_error(header_error);
      if (!client_gone && connection->socket.is_open()) co_await answer_malformed(*connection, header_error);
      break;
    }

    const unsigned version = parser.get().version();
    const bool head = parser.get().method() == http::verb::head;
    auto wanted = std::make_shared<BodyWanted>();
    std::optional<api::Reply> reply;
    std::shared_ptr<PendingReply> pending;
    if (std::optional<std::string> rule = browser_refusal(parser, server.port)) {
      reply = refuse_before_routing(server, parser.get().method_string(), parser.get().target(), *rule);
    } else {
      pending = start_route(*server.router, make_request(parser, wanted, connection->peer));
      wanted->open = false;
    }

    if (wanted->deliver) {
      // A stalled body is idle for a drain and for an eviction, as a header is.
      auto expect = parser.get()[http::field::expect];
      if (version == 11 && !parser.is_done() && !body_state && equals_ignoring_ascii_case(expect, "100-continue")) {
        connection->clear_on_stop();
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        if (!co_await write_message(*connection, go_on)) break;
        if (!connection->set_on_stop(connection->end_idle_wait())) break;
      }
      api::RequestBody body;
      if (body_state) {
        body.state = *body_state;
      } else {
        body = co_await read_body(*connection, buffer, parser);
        if (connection->timed_out() || !connection->socket.is_open()) break;
      }
      body_state = body.state;
      connection->clear_on_stop();
      connection->set_idle(false);
      std::exchange(wanted->deliver, nullptr)(std::move(body));
    } else if (!body_state) {
      skip_buffered_body(parser, buffer);
    }
    connection->clear_on_stop();
    connection->set_idle(false);

    if (!reply) reply = take_reply(*pending);
    if (!reply) reply = co_await wait_reply(std::move(pending));
    // The next request starts where this one ended: only when its body was
    // read whole (or there was none). Checked after the handler: a drain that
    // began meanwhile ends the connection.
    const bool whole_request = parser.is_done() && (!body_state || *body_state == api::RequestBody::State::Complete);
    const bool keep_alive = whole_request && !connection->stopping() && parser.keep_alive();
    auto response = make_response(std::move(*reply), version, keep_alive, head);
    if (!co_await write_message(*connection, response)) break;
    if (!keep_alive) {
      // Unread input would turn the close into a reset that can destroy the
      // answer on its way; only then is it worth waiting for the client.
      if (!whole_request) co_await close_gracefully(*connection);
      break;
    }
  }
  connection->disarm_deadline();
  boost::system::error_code ignored;
  connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  connection->close();
}

}  // namespace helper::http::detail
