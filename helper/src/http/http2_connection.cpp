// HTTP/2 over cleartext TCP (prior knowledge), through nghttp2.
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "http/http_connection.h"

namespace helper::http::detail {

namespace asio = boost::asio;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Strand = asio::strand<asio::io_context::executor_type>;
// Enough to batch many small answers into one write.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;

std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

nghttp2_nv header_pair(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  Http2Session(std::shared_ptr<Connection> connection, std::shared_ptr<const api::Router> router, asio::io_context& io,
               Strand strand)
      : connection_(std::move(connection)), router_(std::move(router)), io_(io), strand_(strand), wake_(strand) {}

  ~Http2Session() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  asio::awaitable<void> run(std::string initial) {
    if (!start()) co_return;
    // A drain, from any thread, asks for GOAWAY on this session's strand.
    const bool waits = connection_->set_on_stop([strand = strand_, weak = weak_from_this()] {
      asio::post(strand, [weak] {
        if (auto self = weak.lock()) self->begin_goaway();
      });
    });
    if (!waits) begin_goaway();
    receive(reinterpret_cast<const uint8_t*>(initial.data()), initial.size());
    if (!closed_) {
      using namespace asio::experimental::awaitable_operators;
      co_await (read_loop() && write_loop());
    }
    connection_->clear_on_stop();
  }

 private:
  struct Stream {
    std::string method;
    std::string path;
    std::optional<std::string> content_type;
    std::string body;
    bool too_large = false;
    bool dispatched = false;
    bool request_complete = false;
    bool head = false;
    std::string response_body;
    std::size_t response_sent = 0;
  };

  bool start() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Http2Session::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Session::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Http2Session::on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2Session::on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Http2Session::on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Http2Session::on_stream_close);
    const int created = nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) return false;
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1) == 0;
  }

  bool receive(const uint8_t* data, std::size_t size) {
    if (nghttp2_session_mem_recv(session_, data, size) < 0) {
      closed_ = true;
      wake();
      return false;
    }
    wake();
    return true;
  }

  asio::awaitable<void> read_loop() {
    std::array<uint8_t, 16 * 1024> chunk;
    while (!closed_) {
      auto [error, read] = co_await connection_->socket.async_read_some(asio::buffer(chunk), use_tuple);
      if (error) {
        closed_ = true;
        wake();
        break;
      }
      if (!receive(chunk.data(), read)) break;
    }
  }

  asio::awaitable<void> write_loop() {
    while (!closed_) {
      gather_output();
      if (!output_.empty()) {
        auto [error, written] = co_await asio::async_write(connection_->socket, asio::buffer(output_), use_tuple);
        output_.clear();
        if (error) closed_ = true;
        continue;
      }
      // After GOAWAY with no stream left, or a broken session: done.
      if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
      if (wake_pending_) {
        wake_pending_ = false;
        continue;
      }
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(use_tuple);
      wake_pending_ = false;
    }
    closed_ = true;
    boost::system::error_code ignored;
    connection_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection_->socket.close(ignored);
  }

  void gather_output() {
    for (;;) {
      const uint8_t* data = nullptr;
      const ssize_t size = nghttp2_session_mem_send(session_, &data);
      if (size < 0) {
        closed_ = true;
        return;
      }
      if (size > 0) output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
      if (size == 0 || output_.size() >= kWriteBatchBytes) {
        // Streams answered before their request was complete: the client may stop sending.
        if (resets_.empty() || output_.size() >= kWriteBatchBytes) return;
        for (int32_t stream_id : std::exchange(resets_, {})) {
          nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_NO_ERROR);
        }
      }
    }
  }

  void wake() {
    wake_pending_ = true;
    wake_.cancel();
  }

  void begin_goaway() {
    if (closed_ || goaway_submitted_) return;
    goaway_submitted_ = true;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    wake();
  }

  Stream* find(int32_t stream_id) {
    auto found = streams_.find(stream_id);
    return found == streams_.end() ? nullptr : &found->second;
  }

  // Handlers run on the runtime, not on this connection's strand, so that a
  // slow one holds up no other stream.
  void dispatch(int32_t stream_id, Stream& stream) {
    stream.dispatched = true;
    api::Request request;
    request.method = std::move(stream.method);
    request.target = std::move(stream.path);
    request.content_type = std::move(stream.content_type);
    request.peer = connection_->peer;
    if (stream.too_large) {
      request.body.state = api::RequestBody::State::TooLarge;
    } else {
      request.body.bytes = std::move(stream.body);
    }
    asio::post(io_, [self = shared_from_this(), stream_id, request = std::move(request)]() mutable {
      auto router = self->router_;
      router->dispatch(request, api::Respond([self = std::move(self), stream_id](api::Reply reply) {
                         auto strand = self->strand_;
                         asio::post(strand, [self, stream_id, reply = std::move(reply)]() mutable {
                           self->submit_reply(stream_id, std::move(reply));
                         });
                       }));
    });
  }

  void submit_reply(int32_t stream_id, api::Reply reply) {
    Stream* stream = closed_ ? nullptr : find(stream_id);
    if (stream == nullptr) return;  // the client reset the stream or went away
    std::vector<std::string> texts;
    texts.reserve(2 * reply.headers.size() + 4);
    texts.push_back(":status");
    texts.push_back(std::to_string(reply.status));
    for (auto& [name, value] : reply.headers) {
      texts.push_back(lower_case(name));
      texts.push_back(value);
    }
    texts.push_back("content-length");
    texts.push_back(std::to_string(reply.body.size()));
    std::vector<nghttp2_nv> headers;
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) headers.push_back(header_pair(texts[i], texts[i + 1]));

    stream->response_body = std::move(reply.body);
    nghttp2_data_provider provider{};
    provider.read_callback = &Http2Session::read_body;
    const bool with_body = !stream->response_body.empty() && !stream->head;
    nghttp2_submit_response(session_, stream_id, headers.data(), headers.size(), with_body ? &provider : nullptr);
    wake();
  }

  // --- nghttp2 callbacks

  static Http2Session& self(void* user_data) { return *static_cast<Http2Session*>(user_data); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self(user_data).streams_.try_emplace(frame->hd.stream_id);
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_size,
                       const uint8_t* value, size_t value_size, uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Stream* stream = self(user_data).find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    const std::string_view key(reinterpret_cast<const char*>(name), name_size);
    const std::string_view text(reinterpret_cast<const char*>(value), value_size);
    if (key == ":method") {
      stream->method = text;
      stream->head = text == "HEAD";
    } else if (key == ":path") {
      stream->path = text;
    } else if (key == "content-type") {
      if (stream->content_type) {
        *stream->content_type += ", ";
        *stream->content_type += text;
      } else {
        stream->content_type = std::string(text);
      }
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t size,
                           void* user_data) {
    Http2Session& session = self(user_data);
    Stream* stream = session.find(stream_id);
    if (stream == nullptr || stream->dispatched) return 0;
    if (stream->body.size() + size > api::kMaxRequestBodyBytes) {
      // Answer at once; the rest of the body is discarded, never stored.
      stream->too_large = true;
      stream->body.clear();
      session.dispatch(stream_id, *stream);
      return 0;
    }
    stream->body.append(reinterpret_cast<const char*>(data), size);
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    const bool ends_request = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                              (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!ends_request) return 0;
    Http2Session& session = self(user_data);
    Stream* stream = session.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    stream->request_complete = true;
    if (!stream->dispatched) session.dispatch(frame->hd.stream_id, *stream);
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    const bool ends_response = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                               (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!ends_response) return 0;
    Http2Session& session = self(user_data);
    Stream* stream = session.find(frame->hd.stream_id);
    if (stream != nullptr && !stream->request_complete) session.resets_.push_back(frame->hd.stream_id);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user_data) {
    self(user_data).streams_.erase(stream_id);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t stream_id, uint8_t* buffer, size_t length, uint32_t* flags,
                           nghttp2_data_source*, void* user_data) {
    Stream* stream = self(user_data).find(stream_id);
    if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::size_t left = stream->response_body.size() - stream->response_sent;
    const std::size_t size = std::min(left, length);
    std::memcpy(buffer, stream->response_body.data() + stream->response_sent, size);
    stream->response_sent += size;
    if (stream->response_sent == stream->response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(size);
  }

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<const api::Router> router_;
  asio::io_context& io_;
  Strand strand_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, Stream> streams_;
  std::vector<int32_t> resets_;
  std::string output_;
  asio::steady_timer wake_;
  bool wake_pending_ = false;
  bool goaway_submitted_ = false;
  bool closed_ = false;
};

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection, std::string initial,
                                  std::shared_ptr<const api::Router> router, asio::io_context& io) {
  // The reader, the writer and the replies take turns on one strand.
  auto strand = asio::make_strand(io);
  auto session = std::make_shared<Http2Session>(std::move(connection), std::move(router), io, strand);
  co_await asio::co_spawn(strand, session->run(std::move(initial)), asio::use_awaitable);
}

}  // namespace helper::http::detail

#if defined(__MINGW32__)
#include <ctime>
// nghttp2 1.52 built with mingw-w64 calls this fallback clock without
// compiling it when both GetTickCount64 and clock_gettime exist (fixed in
// nghttp2 1.58). It is reached only when clock_gettime fails.
extern "C" uint64_t time_now_sec(void) {
  const std::time_t now = std::time(nullptr);
  return now == static_cast<std::time_t>(-1) ? 0 : static_cast<uint64_t>(now);
}
#endif
