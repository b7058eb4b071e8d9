// HTTP/1.1 with keep-alive, through Boost.Beast.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/string_body.hpp>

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

bool equals_ignoring_case(beast::string_view a, beast::string_view b) { return beast::iequals(a, b); }

// The request as the router sees it. After a body that was too large the
// header is complete but the parser never finished it.
api::Request make_request(RequestParser& parser, api::RequestBody body, const std::optional<api::TcpPeer>& peer) {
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
  if (body.state == api::RequestBody::State::Complete) body.bytes = std::move(message.body());
  request.body = std::move(body);
  return request;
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

// The stack's own answer to a request it could not parse; the connection ends.
asio::awaitable<void> answer_malformed(Connection& connection, const boost::system::error_code& error) {
  const auto status =
      error == http::error::header_limit ? http::status::request_header_fields_too_large : http::status::bad_request;
  http::response<http::empty_body> response{status, 11};
  response.keep_alive(false);
  response.prepare_payload();
  auto [write_error, written] = co_await http::async_write(connection.socket, response, use_tuple);
  if (!write_error) co_await close_gracefully(connection);
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<Connection> connection, std::string initial,
                                  std::shared_ptr<const api::Router> router) {
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(initial.size()), asio::buffer(initial)));

  for (;;) {
    if (connection->stopping()) break;
    RequestParser parser;
    parser.body_limit(api::kMaxRequestBodyBytes);

    // Until a whole header has arrived the connection is idle: a drain closes it.
    if (!connection->set_on_stop(connection->end_idle_wait())) break;
    auto [header_error, header_bytes] = co_await http::async_read_header(connection->socket, buffer, parser, use_tuple);
    connection->clear_on_stop();

    api::RequestBody body;
    if (header_error == http::error::body_limit) {
      body.state = api::RequestBody::State::TooLarge;
    } else if (header_error) {
      const bool client_gone = header_error == http::error::end_of_stream ||
                               header_error == http::error::partial_message || !is_http_error(header_error);
      if (!client_gone && connection->socket.is_open()) co_await answer_malformed(*connection, header_error);
      break;
    } else {
      auto expect = parser.get()[http::field::expect];
      if (!parser.is_done() && equals_ignoring_case(expect, "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        auto [error, written] = co_await http::async_write(connection->socket, go_on, use_tuple);
        if (error) break;
      }
      if (!parser.is_done()) {
        auto [body_error, body_bytes] = co_await http::async_read(connection->socket, buffer, parser, use_tuple);
        if (body_error == http::error::body_limit) {
          body.state = api::RequestBody::State::TooLarge;
        } else if (body_error) {
          body.state = api::RequestBody::State::Failed;
          body.error = body_error.message();
        }
      }
    }

    const bool whole_request = body.state == api::RequestBody::State::Complete;
    const unsigned version = parser.get().version();
    const bool head = parser.get().method() == http::verb::head;
    auto pending = start_route(*router, make_request(parser, std::move(body), connection->peer));
    std::optional<api::Reply> reply = take_reply(*pending);
    if (!reply) reply = co_await wait_reply(std::move(pending));
    // Checked after the handler: a drain that began meanwhile ends the connection.
    const bool keep_alive = whole_request && !connection->stopping() && parser.keep_alive();
    auto response = make_response(std::move(*reply), version, keep_alive, head);
    auto [write_error, written] = co_await http::async_write(connection->socket, response, use_tuple);
    if (write_error) break;
    if (!keep_alive) {
      // Unread input would turn the close into a reset that can destroy the
      // answer on its way; only then is it worth waiting for the client.
      if (!whole_request) co_await close_gracefully(*connection);
      break;
    }
  }
  boost::system::error_code ignored;
  connection->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  connection->socket.close(ignored);
}

}  // namespace helper::http::detail
