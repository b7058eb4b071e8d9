/*
 * Blocking test clients built on one single-threaded Asio io_context: each wait starts one async
 * operation and drives the context through run_bounded until a completion flag flips or a deadline
 * passes. Http1Client writes Beast requests synchronously and parses one response per
 * read_response, keeping its read buffer across calls. Http2Client wraps an nghttp2 client session
 * in memory mode: flush drains queued frames to the socket, pump alternates flushing with feeding
 * received bytes to nghttp2_session_mem_recv, and static callbacks fill per-stream results keyed
 * by stream id. Requests are submitted first, then wait, wait_for_goaway or closed_by_server drive
 * the exchange.
 */
#include "http_test_client.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <functional>
#include <optional>

namespace helper::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127; the result matches the
// lower-case keys of HttpResult::headers.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Runs `io` until `done` or the bound; cancels what is left.
template <class Socket>
bool run_bounded(asio::io_context& io, Socket& socket, const bool& done, std::chrono::milliseconds bound) {
  // A context that earlier ran out of work stays stopped, and run_one_until would return at once
  // without this restart.
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    io.run_one_until(deadline);
  }
  // On timeout, cancel completes the pending handler with operation_aborted, and running to idle
  // lets it fire now, while the flags it captures by reference are still alive, rather than during
  // a later call.
  if (!done) {
    boost::system::error_code ignored;
    socket.cancel(ignored);
    io.restart();
    io.run();
  }
  return done;
}

bool connect(asio::io_context& io, tcp::socket& socket, const std::string& address, std::uint16_t port) {
  boost::system::error_code error;
  auto target = asio::ip::make_address(address, error);
  if (error) return false;
  bool done = false;
  socket.async_connect(tcp::endpoint(target, port), [&](const boost::system::error_code& e) {
    error = e;
    done = true;
  });
  // Succeeds only if the connect finished within 10 seconds and reported no error; a bad address
  // string fails earlier without any network activity.
  return run_bounded(io, socket, done, 10s) && !error;
}

}  // namespace

// --- HTTP/1.1

struct Http1Client::State {
  asio::io_context io;
  tcp::socket socket{io};
  // Persists between read_response calls because async_read may pull in bytes past one response;
  // they stay here for the next parse.
  beast::flat_buffer buffer;
  bool connected = false;
  // Set by request and read by read_response: a HEAD reply announces a length but carries no body,
  // so the parser must skip it. send_raw leaves it unchanged.
  bool last_was_head = false;
};

// A failed connect throws nothing; callers check connected().
Http1Client::Http1Client(std::uint16_t port, const std::string& address) : state_(std::make_unique<State>()) {
  state_->connected = connect(state_->io, state_->socket, address, port);
}

Http1Client::~Http1Client() = default;

bool Http1Client::connected() const { return state_->connected; }

// Synchronous and unbounded; the reply to these bytes is read separately with read_response.
bool Http1Client::send_raw(std::string_view bytes) {
  boost::system::error_code error;
  asio::write(state_->socket, asio::buffer(bytes.data(), bytes.size()), error);
  return !error;
}

HttpResult Http1Client::request(const std::string& method, const std::string& target, const Headers& headers,
                                const std::string& body) {
  // Version 11 means HTTP/1.1.
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  // Methods Beast does not know, such as "FOO", are sent as literal text instead of being lost.
  if (request.method() == http::verb::unknown) request.method_string(method);
  request.set(http::field::host, "127.0.0.1");
  // set replaces existing fields, so a caller's Host header overrides the fixed one.
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  // Adds the length framing from the body, e.g. a 3-byte body gives Content-Length: 3.
  request.prepare_payload();
  state_->last_was_head = method == "HEAD";
  boost::system::error_code error;
  http::write(state_->socket, request, error);
  // A failed write returns complete false and status 0 without attempting to read.
  if (error) return HttpResult{false, 0, {}, {}, error.message()};
  return read_response();
}

HttpResult Http1Client::read_response(std::chrono::milliseconds bound) {
  http::response_parser<http::string_body> parser;
  // Removes the parser's default body size limit so large test bodies are not rejected.
  parser.body_limit(boost::none);
  if (state_->last_was_head) parser.skip(true);
  boost::system::error_code error;
  bool done = false;
  http::async_read(state_->socket, state_->buffer, parser, [&](const boost::system::error_code& e, std::size_t) {
    error = e;
    done = true;
  });
  HttpResult result;
  if (!run_bounded(state_->io, state_->socket, done, bound)) {
    result.error = "timed out";
    return result;
  }
  if (error) {
    result.error = error.message();
    return result;
  }
  auto& message = parser.get();
  result.complete = true;
  result.status = message.result_int();
  for (const auto& field : message)
    result.headers[lower(std::string(field.name_string()))] = std::string(field.value());
  result.body = message.body();
  return result;
}

// Reads and discards any data until the socket reports an error or the deadline passes.
bool Http1Client::closed_by_server(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    char chunk[4096];
    boost::system::error_code error;
    bool done = false;
    state_->socket.async_read_some(asio::buffer(chunk), [&](const boost::system::error_code& e, std::size_t) {
      error = e;
      done = true;
    });
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The floor of 1 ms keeps a final read attempt when the deadline has nearly passed; returns
    // false if the socket is still open at the deadline.
    if (!run_bounded(state_->io, state_->socket, done, std::max(left, std::chrono::milliseconds(1)))) return false;
    // End of stream or reset counts as closed; operation_aborted comes from this client's own
    // cancellation.
    if (error) return error != asio::error::operation_aborted;
  }
}

// --- HTTP/2

struct Http2Client::State {
  asio::io_context io;
  tcp::socket socket{io};
  // Owned here and freed by the destructor; stays null if the connect failed.
  nghttp2_session* session = nullptr;
  bool connected = false;
  // Set on a write failure, a read error or an nghttp2 receive failure, after which pump stops
  // reading.
  bool closed = false;
  std::int32_t goaway_last_stream = -1;

  struct Stream {
    HttpResult result;
    std::string request_body;
    // Offset into request_body of the next byte read_body hands to nghttp2.
    std::size_t sent = 0;
    // Makes read_body defer forever, so the request body never ends.
    bool unfinished = false;
  };
  // Callbacks use operator[], so any stream id they see gets an entry on demand.
  std::map<std::int32_t, Stream> streams;

  ~State() {
    if (session != nullptr) nghttp2_session_del(session);
  }

  // mem_send returns 0 when nothing is queued and a negative code on error; true only when all
  // queued frames were written.
  bool flush() {
    for (;;) {
      const uint8_t* data = nullptr;
      ssize_t size = nghttp2_session_mem_send(session, &data);
      if (size <= 0) return size == 0;
      boost::system::error_code error;
      asio::write(socket, asio::buffer(data, static_cast<std::size_t>(size)), error);
      if (error) {
        closed = true;
        return false;
      }
    }
  }

  // Flushes before checking, so submitted frames and automatic acknowledgements go out before any
  // wait.
  bool pump(std::chrono::milliseconds bound, const std::function<bool()>& finished) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (!closed) flush();
      // Checked before closed, so a response completed just before the connection dropped still
      // counts as finished.
      if (finished()) return true;
      if (closed) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      uint8_t chunk[16384];
      boost::system::error_code error;
      std::size_t read = 0;
      bool done = false;
      socket.async_read_some(asio::buffer(chunk), [&](const boost::system::error_code& e, std::size_t n) {
        error = e;
        read = n;
        done = true;
      });
      // On timeout the result is whatever finished() reports at that moment.
      if (!run_bounded(io, socket, done, left)) return finished();
      if (error) {
        closed = true;
        // Loops once more so finished() is re-checked before giving up on a closed connection.
        continue;
      }
      // mem_recv runs the callbacks below synchronously, updating streams and goaway_last_stream.
      if (nghttp2_session_mem_recv(session, chunk, read) < 0) closed = true;
    }
  }

  // user_data is the State pointer passed to nghttp2_session_client_new.
  static State& self(void* user_data) { return *static_cast<State*>(user_data); }

  // Only :status is parsed; other names, including pseudo-headers, are stored as received, and a
  // repeated name keeps its last value.
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_size,
                       const uint8_t* value, size_t value_size, uint8_t, void* user_data) {
    auto& stream = self(user_data).streams[frame->hd.stream_id];
    std::string key(reinterpret_cast<const char*>(name), name_size);
    std::string text(reinterpret_cast<const char*>(value), value_size);
    if (key == ":status") {
      stream.result.status = static_cast<unsigned>(std::stoul(text));
    } else {
      stream.result.headers[key] = text;
    }
    return 0;
  }

  static int on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t size, void* user_data) {
    self(user_data).streams[stream_id].result.body.append(reinterpret_cast<const char*>(data), size);
    return 0;
  }

  // END_STREAM on HEADERS marks a bodiless response complete, e.g. a 204; on DATA it marks the end
  // of the body.
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_GOAWAY) self(user_data).goaway_last_stream = frame->goaway.last_stream_id;
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      self(user_data).streams[frame->hd.stream_id].result.complete = true;
    }
    return 0;
  }

  // A close without END_STREAM, such as a reset, records its error code; streams already complete
  // stay without error.
  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user_data) {
    auto& stream = self(user_data).streams[stream_id];
    if (!stream.result.complete && stream.result.error.empty()) {
      stream.result.error = "stream closed with error " + std::to_string(error_code);
    }
    return 0;
  }

  // Copies up to length bytes from the current offset: a 20000-byte body with length 16384 copies
  // 16384, then 3616 with EOF set.
  static ssize_t read_body(nghttp2_session*, int32_t stream_id, uint8_t* buffer, size_t length, uint32_t* flags,
                           nghttp2_data_source*, void* user_data) {
    auto& stream = self(user_data).streams[stream_id];
    if (stream.unfinished) return NGHTTP2_ERR_DEFERRED;
    const std::size_t size = std::min(length, stream.request_body.size() - stream.sent);
    std::copy_n(stream.request_body.data() + stream.sent, size, buffer);
    stream.sent += size;
    if (stream.sent == stream.request_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(size);
  }
};

Http2Client::Http2Client(std::uint16_t port) : state_(std::make_unique<State>()) {
  if (!connect(state_->io, state_->socket, "127.0.0.1", port)) return;
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &State::on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &State::on_data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &State::on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &State::on_stream_close);
  nghttp2_session_client_new(&state_->session, callbacks, state_.get());
  nghttp2_session_callbacks_del(callbacks);
  // The first flush writes the client connection preface followed by this empty SETTINGS frame,
  // HTTP/2 with prior knowledge.
  nghttp2_submit_settings(state_->session, NGHTTP2_FLAG_NONE, nullptr, 0);
  state_->connected = state_->flush();
}

Http2Client::~Http2Client() = default;

bool Http2Client::connected() const { return state_->connected; }

namespace {

std::int32_t submit_request(nghttp2_session* session, const std::string& method, const std::string& path,
                            const Headers& headers, nghttp2_data_provider* provider) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {":method", method}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", path}};
  for (const auto& [name, value] : headers) {
    if (name == ":authority") {
      // Pseudo-headers come first.
      fields.erase(fields.begin() + 2);
      if (!value.empty()) fields.emplace(fields.begin() + 2, name, value);
    } else {
      // Lower-cased because HTTP/2 field names must be lower case.
      fields.emplace_back(lower(name), value);
    }
  }
  std::vector<nghttp2_nv> nva;
  for (auto& [name, value] : fields) {
    // nghttp2_submit_request copies the pairs, so pointers into fields only need to live until
    // that call returns.
    nva.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(name.data()), reinterpret_cast<uint8_t*>(value.data()),
                             name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  return nghttp2_submit_request(session, nullptr, nva.data(), nva.size(), provider, nullptr);
}

}  // namespace

std::int32_t Http2Client::submit(const std::string& method, const std::string& path, const Headers& headers,
                                 const std::string& body) {
  nghttp2_data_provider provider{};
  provider.read_callback = &State::read_body;
  // The body must be in place before nghttp2 asks for it.
  const std::int32_t next = static_cast<std::int32_t>(nghttp2_session_get_next_stream_id(state_->session));
  state_->streams[next].request_body = body;
  // An empty body sends no provider, so the HEADERS frame itself ends the stream.
  const std::int32_t id = submit_request(state_->session, method, path, headers, body.empty() ? nullptr : &provider);
  // Write errors here are not reported; they surface later through wait as "connection closed".
  state_->flush();
  return id;
}

std::int32_t Http2Client::submit_unfinished(const std::string& method, const std::string& path,
                                            const Headers& headers) {
  nghttp2_data_provider provider{};
  provider.read_callback = &State::read_body;
  const std::int32_t next = static_cast<std::int32_t>(nghttp2_session_get_next_stream_id(state_->session));
  // read_body defers for this stream, so nghttp2 sends HEADERS but no DATA and the stream stays
  // open from the client side.
  state_->streams[next].unfinished = true;
  const std::int32_t id = submit_request(state_->session, method, path, headers, &provider);
  state_->flush();
  return id;
}

HttpResult Http2Client::wait(std::int32_t stream_id, std::chrono::milliseconds bound) {
  state_->pump(bound, [&] {
    // operator[] creates an entry for an unknown id, which then simply times out.
    const auto& result = state_->streams[stream_id].result;
    return result.complete || !result.error.empty();
  });
  HttpResult result = state_->streams[stream_id].result;
  // Tells a dropped connection apart from a plain timeout when neither completion nor a stream
  // error arrived.
  if (!result.complete && result.error.empty()) result.error = state_->closed ? "connection closed" : "timed out";
  return result;
}

std::int32_t Http2Client::wait_for_goaway(std::chrono::milliseconds bound) {
  state_->pump(bound, [&] { return state_->goaway_last_stream >= 0; });
  // Stays -1 if no GOAWAY came within the bound.
  return state_->goaway_last_stream;
}

bool Http2Client::closed_by_server(std::chrono::milliseconds bound) {
  // True once a read error, write failure or protocol error has marked the connection closed.
  return state_->pump(bound, [&] { return state_->closed; });
}

}  // namespace helper::testing
