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
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "common/ascii.h"
#include "http/browser_guard.h"
#include "http/http_connection.h"

namespace helper::http::detail {

namespace asio = boost::asio;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Enough to batch many small answers into one write.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;
// The decoded header bytes one request may carry, as the HTTP/1.1 parser
// allows: HPACK lets a few bytes on the wire re-emit a large table entry.
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;

// The pair points into the two strings, so they must outlive the submit call that uses it;
// submit_reply keeps them in `texts` until nghttp2_submit_response has returned.
nghttp2_nv header_pair(const std::string& name, const std::string& value) {
  return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                    NGHTTP2_NV_FLAG_NONE};
}

// Lets session_ free the nghttp2 session on every exit from start() and when the Http2Session is
// destroyed.
struct SessionDeleter {
  void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDeleter>;

struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* callbacks) const { nghttp2_session_callbacks_del(callbacks); }
};

// One HTTP/2 connection: read_loop feeds received bytes to nghttp2, whose callbacks build Streams
// and dispatch requests, write_loop sends what nghttp2 queues, and deadline_loop enforces the
// timeouts. Handlers run on server_->io; their replies and body requests are posted back to
// connection_->strand. Posted work holds the session through shared or weak pointers.
class Http2Session : public std::enable_shared_from_this<Http2Session> {
 public:
  // Both times start now, so the idle timeout runs from the connection's start and the write
  // timeout has a base before the first write.
  explicit Http2Session(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)),
        server_(connection_->server),
        wake_(connection_->strand),
        deadline_(connection_->strand),
        idle_since_(Clock::now()),
        last_write_progress_(idle_since_) {}

  // start() must succeed before anything reaches nghttp2. The bytes already read before this
  // session existed are fed first, and the three loops then run together; `&&` completes once all
  // three have ended.
  asio::awaitable<void> run(std::string initial) {
    if (!start()) co_return;
    connection_->set_idle(true);
    // A drain, from any thread, asks for GOAWAY on the connection's strand.
    const bool waits = connection_->set_on_stop([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->begin_goaway(true);
    });
    // A false result gets the same GOAWAY the callback would send, begun at once.
    if (!waits) begin_goaway(true);
    receive(reinterpret_cast<const uint8_t*>(initial.data()), initial.size());
    if (!closed_) {
      using namespace asio::experimental::awaitable_operators;
      co_await (read_loop() && write_loop() && deadline_loop());
    }
    connection_->clear_on_stop();
    // A route waiting for a body holds this session through its reply: let go.
    streams_.clear();
  }

 private:
  // State of one stream from its first request header until nghttp2 closes it; header_bytes counts
  // decoded name and value bytes against kMaxHeaderBytes.
  struct Stream {
    explicit Stream(std::uint16_t port) : guard(port), begun(Clock::now()) {}
    BrowserGuard guard;
    Clock::time_point begun;
    std::size_t header_bytes = 0;
    bool header_done = false;
    std::string method;
    std::string path;
    std::optional<std::string> content_type;
    std::string body;
    bool too_large = false;
    bool dispatched = false;
    bool request_complete = false;
    bool head = false;
    // The route reads the body: whom to give it, and since when a byte is due.
    std::function<void(api::RequestBody)> deliver;
    // Set when the route asks for the body and again at each data chunk, so the body timeout
    // measures a gap between bytes, not the whole body.
    Clock::time_point body_due_since;
    bool replied = false;  // the route answered; the body is no longer kept
    // When the reply was queued; while reply_sent is false it feeds the write deadline.
    std::optional<Clock::time_point> reply_submitted;
    bool reply_sent = false;
    std::string response_body;
    // How much of response_body read_body has handed to nghttp2 so far.
    std::size_t response_sent = 0;
  };

  const ServerOptions& options() const { return server_->options; }

  void log_failure(const char* call, int code) {
    server_->log(std::string("[helper] http2: ") + call + " failed: " + nghttp2_strerror(code));
  }

  // Every callback finds this object through the user_data pointer `this`. The callbacks object is
  // freed when start() returns, and the session goes on without it. After a failure, run() returns
  // without reading anything.
  bool start() {
    nghttp2_session_callbacks* raw_callbacks = nullptr;
    if (const int code = nghttp2_session_callbacks_new(&raw_callbacks); code != 0) {
      log_failure("nghttp2_session_callbacks_new", code);
      return false;
    }
    std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks(raw_callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(raw_callbacks, &Http2Session::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(raw_callbacks, &Http2Session::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(raw_callbacks, &Http2Session::on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(raw_callbacks, &Http2Session::on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(raw_callbacks, &Http2Session::on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(raw_callbacks, &Http2Session::on_stream_close);
    nghttp2_session* raw_session = nullptr;
    if (const int code = nghttp2_session_server_new(&raw_session, raw_callbacks, this); code != 0) {
      log_failure("nghttp2_session_server_new", code);
      return false;
    }
    session_.reset(raw_session);
    // The header list size tells the client the same bound that on_header enforces.
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
                                               {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderBytes}};
    if (const int code = nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, 2); code != 0) {
      log_failure("nghttp2_submit_settings", code);
      return false;
    }
    return true;
  }

  // nghttp2_session_mem_recv runs the callbacks below before it returns, so streams may be
  // dispatched or bodies delivered meanwhile. The write loop is woken in both cases to send what
  // they queued, or to notice closed_.
  bool receive(const uint8_t* data, std::size_t size) {
    if (nghttp2_session_mem_recv(session_.get(), data, size) < 0) {
      // A client that breaks the protocol: nghttp2 has queued GOAWAY where it could.
      closed_ = true;
      wake();
      return false;
    }
    wake();
    return true;
  }

  // Any read error, the client's end of stream included, ends the session; the wake lets
  // write_loop see closed_ and shut the socket.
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

  // Writes to the socket and, at the end, shuts it down. gather_output lets nghttp2 fill output_,
  // and each batch is written whole before more is asked for; between batches the loop sleeps on
  // wake_.
  asio::awaitable<void> write_loop() {
    while (!closed_) {
      gather_output();
      if (!output_.empty()) {
        std::size_t offset = 0;
        writing_ = true;
        while (offset < output_.size()) {
          auto [error, written] = co_await connection_->socket.async_write_some(
              asio::buffer(output_.data() + offset, output_.size() - offset), use_tuple);
          if (error) {
            closed_ = true;
            break;
          }
          offset += written;
          last_write_progress_ = Clock::now();
        }
        writing_ = false;
        output_.clear();
        continue;
      }
      // After GOAWAY with no stream left, or a broken session: done.
      if (!nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get())) break;
      // wake() may have come while this loop was writing or gathering, when there was no wait to
      // cancel; the flag keeps that wake from being lost while output is queued.
      if (wake_pending_) {
        wake_pending_ = false;
        continue;
      }
      // A wait with no end of its own: wake() cancels it.
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(use_tuple);
      wake_pending_ = false;
    }
    // However the loop ended, the session closes here. The cancel ends deadline_loop, and the
    // shutdown makes read_loop's read fail, so the `&&` in run() can complete.
    closed_ = true;
    deadline_.cancel();
    boost::system::error_code ignored;
    connection_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    connection_->close();
  }

  // Enforces the timeouts: a stalled header, body or reply closes the
  // connection; one without an open stream for the idle timeout gets GOAWAY.
  asio::awaitable<void> deadline_loop() {
    // Example: header 10 s, body 30 s, idle 60 s, write 15 s gives a wake-up at least every 10 s.
    const Clock::duration shortest =
        std::min({options().header_timeout, options().body_timeout, options().idle_timeout, options().write_timeout});
    while (!closed_) {
      const Clock::time_point now = Clock::now();
      // Every deadline that starts later lies at least `shortest` after its
      // start, so waking at least that often misses none.
      Clock::time_point next = now + shortest;
      bool stalled = false;
      // A deadline already reached marks a stall; a later one pulls the next wake-up closer.
      auto due = [&](Clock::time_point at) {
        if (at <= now) stalled = true;
        next = std::min(next, at);
      };
      std::optional<Clock::time_point> oldest_unsent;
      for (auto& [id, stream] : streams_) {
        if (!stream.header_done) due(stream.begun + options().header_timeout);
        if (stream.deliver && !stream.request_complete) due(stream.body_due_since + options().body_timeout);
        if (stream.reply_submitted && !stream.reply_sent) {
          oldest_unsent = std::min(oldest_unsent.value_or(*stream.reply_submitted), *stream.reply_submitted);
        }
      }
      if (writing_ || oldest_unsent) {
        // The write deadline runs from the later of the last write progress and the oldest unsent
        // reply. With progress at 5 s, a reply queued at 8 s and a write timeout of 15 s, the
        // stall is at 23 s. A connection with nothing to send is not held to it.
        due(std::max(last_write_progress_, oldest_unsent.value_or(last_write_progress_)) + options().write_timeout);
      }
      // A stall closes the connection without GOAWAY; the wake lets write_loop finish the
      // shutdown.
      if (stalled) {
        closed_ = true;
        connection_->close();
        wake();
        break;
      }
      // The idle GOAWAY goes out once, and only while no stream is open.
      if (streams_.empty() && !goaway_submitted_) {
        if (idle_since_ + options().idle_timeout <= now) {
          begin_goaway(false);
        } else {
          next = std::min(next, idle_since_ + options().idle_timeout);
        }
      }
      deadline_.expires_at(next);
      co_await deadline_.async_wait(use_tuple);
    }
  }

  // Pulls the frames nghttp2 has ready into output_, stopping at kWriteBatchBytes to bound one
  // write. Queued resets are submitted only once nghttp2 has nothing more to send, so a reply's
  // final frame is already in output_ before its stream's RST_STREAM follows.
  void gather_output() {
    for (;;) {
      const uint8_t* data = nullptr;
      const ssize_t size = nghttp2_session_mem_send(session_.get(), &data);
      // A negative size is an nghttp2 failure; closed_ makes write_loop stop after writing what is
      // already gathered.
      if (size < 0) {
        log_failure("nghttp2_session_mem_send", static_cast<int>(size));
        closed_ = true;
        return;
      }
      if (size > 0) output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
      if (size == 0 || output_.size() >= kWriteBatchBytes) {
        // Streams answered before their request was complete: the client may stop sending.
        if (resets_.empty() || output_.size() >= kWriteBatchBytes) return;
        // resets_ is emptied first, so each queued stream is reset once per pass.
        for (int32_t stream_id : std::exchange(resets_, {})) reset(stream_id, NGHTTP2_NO_ERROR);
      }
    }
  }

  // Called with NO_ERROR for streams whose reply is complete, and with INTERNAL_ERROR when a reply
  // could not be submitted.
  void reset(int32_t stream_id, uint32_t code) {
    const int result = nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, code);
    // A stream closed meanwhile needs no reset.
    if (result != 0 && result != NGHTTP2_ERR_STREAM_CLOSED) log_failure("nghttp2_submit_rst_stream", result);
  }

  // The flag covers a write_loop that is not waiting at the moment; the cancel ends a wait that is
  // in progress.
  void wake() {
    wake_pending_ = true;
    wake_.cancel();
  }

  // GOAWAY: at a drain, also ends the streams whose request has stalled
  // before its handler could run, as a drain closes such HTTP/1.1 connections.
  void begin_goaway(bool draining) {
    // Once the session is closed there is nothing left to send a GOAWAY on.
    if (closed_) return;
    if (draining) {
      for (auto& [id, stream] : streams_) {
        // Streams whose header is not complete, or whose route waits for a body that is not
        // complete, are reset at the next gather.
        if (!stream.header_done || (stream.deliver && !stream.request_complete)) resets_.push_back(id);
      }
    }
    if (!goaway_submitted_) {
      goaway_submitted_ = true;
      // Streams up to the last one processed are still served; the client must retry any stream
      // opened after it.
      const int result =
          nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE,
                                nghttp2_session_get_last_proc_stream_id(session_.get()), NGHTTP2_NO_ERROR, nullptr, 0);
      if (result != 0) log_failure("nghttp2_submit_goaway", result);
    }
    wake();
  }

  Stream* find(int32_t stream_id) {
    auto found = streams_.find(stream_id);
    return found == streams_.end() ? nullptr : &found->second;
  }

  // running_handlers_ counts replies still owed; the connection is reported idle only while it is
  // zero.
  void handler_started() {
    if (running_handlers_++ == 0) connection_->set_idle(false);
  }

  void handler_ended() {
    if (--running_handlers_ == 0) connection_->set_idle(true);
  }

  // Routes as soon as the header is complete. Handlers run on the runtime,
  // not on this connection's strand, so that a slow one holds up no other
  // stream; a route that uses the body asks for it through read_body.
  void dispatch(int32_t stream_id, Stream& stream) {
    stream.dispatched = true;
    if (std::optional<std::string> rule = stream.guard.refusal()) {
      // Counted like a handler, so that the handler_ended in submit_reply stays paired.
      handler_started();
      submit_reply(stream_id, refuse_before_routing(*server_, stream.method, stream.path, *rule));
      return;
    }
    api::Request request;
    request.method = std::move(stream.method);
    request.target = std::move(stream.path);
    request.content_type = std::move(stream.content_type);
    request.peer = connection_->peer;
    // A handler may ask from any thread; the post reaches want_body on the strand while the
    // session is alive.
    request.read_body = [weak = weak_from_this(), strand = connection_->strand,
                         stream_id](std::function<void(api::RequestBody)> deliver) {
      asio::post(strand, [weak, stream_id, deliver = std::move(deliver)]() mutable {
        if (auto self = weak.lock()) self->want_body(stream_id, std::move(deliver));
      });
    };
    handler_started();
    // The handler holds a strong reference, and so does its Respond callback, until the reply is
    // posted back to the strand.
    asio::post(server_->io, [self = shared_from_this(), stream_id, request = std::move(request)]() mutable {
      auto router = self->server_->router;
      router->dispatch(request, api::Respond([self = std::move(self), stream_id](api::Reply reply) {
                         auto strand = self->connection_->strand;
                         asio::post(strand, [self, stream_id, reply = std::move(reply)]() mutable {
                           self->submit_reply(stream_id, std::move(reply));
                         });
                       }));
    });
  }

  // Hands the body over at once when it is already complete or too large; otherwise on_frame_recv
  // or on_data_chunk hand it over later. Setting body_due_since starts the body timeout.
  void want_body(int32_t stream_id, std::function<void(api::RequestBody)> deliver) {
    Stream* stream = closed_ ? nullptr : find(stream_id);
    if (stream == nullptr) {
      // The client reset the stream or went away: nothing will answer it.
      give_body(std::move(deliver), api::RequestBody{api::RequestBody::State::Failed, {}, "the stream was closed"});
      return;
    }
    stream->deliver = std::move(deliver);
    stream->body_due_since = Clock::now();
    if (stream->too_large || stream->request_complete) deliver_body(*stream);
  }

  // The exchange clears deliver, so a body is handed over at most once; a body that is too large
  // carries no bytes.
  void deliver_body(Stream& stream) {
    api::RequestBody body;
    if (stream.too_large) {
      body.state = api::RequestBody::State::TooLarge;
    } else {
      body.bytes = std::move(stream.body);
    }
    stream.body.clear();
    give_body(std::exchange(stream.deliver, nullptr), std::move(body));
  }

  // Posting to io keeps route code off the strand and out of nghttp2 callbacks.
  void give_body(std::function<void(api::RequestBody)> deliver, api::RequestBody body) {
    asio::post(server_->io,
               [deliver = std::move(deliver), body = std::move(body)]() mutable { deliver(std::move(body)); });
  }

  // handler_ended runs first, even for a stream that is gone, so the count stays paired with
  // dispatch.
  void submit_reply(int32_t stream_id, api::Reply reply) {
    handler_ended();
    Stream* stream = closed_ ? nullptr : find(stream_id);
    if (stream == nullptr) return;  // the client reset the stream or went away
    stream->replied = true;
    stream->body.clear();
    std::vector<std::string> texts;
    texts.reserve(2 * reply.headers.size() + 4);
    texts.push_back(":status");
    texts.push_back(std::to_string(reply.status));
    for (auto& [name, value] : reply.headers) {
      // HTTP/2 field names must be lowercase.
      texts.push_back(to_ascii_lower(name));
      texts.push_back(value);
    }
    // The length is that of the whole body, even for HEAD, which then sends no DATA.
    texts.push_back("content-length");
    texts.push_back(std::to_string(reply.body.size()));
    std::vector<nghttp2_nv> headers;
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) headers.push_back(header_pair(texts[i], texts[i + 1]));

    stream->response_body = std::move(reply.body);
    nghttp2_data_provider provider{};
    provider.read_callback = &Http2Session::read_body;
    // Without a provider, the HEADERS frame itself ends the stream.
    const bool with_body = !stream->response_body.empty() && !stream->head;
    const int result = nghttp2_submit_response(session_.get(), stream_id, headers.data(), headers.size(),
                                               with_body ? &provider : nullptr);
    if (result != 0) {
      log_failure("nghttp2_submit_response", result);
      reset(stream_id, NGHTTP2_INTERNAL_ERROR);
    } else {
      stream->reply_submitted = Clock::now();
    }
    wake();
  }

  // --- nghttp2 callbacks

  static Http2Session& self(void* user_data) { return *static_cast<Http2Session*>(user_data); }

  // Only the HEADERS that open a request; trailers have another category, so they neither create a
  // stream nor dispatch again.
  static bool is_request_header(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (is_request_header(frame)) {
      Http2Session& session = self(user_data);
      // The port goes to the stream's BrowserGuard.
      session.streams_.try_emplace(frame->hd.stream_id, session.server_->port);
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_size,
                       const uint8_t* value, size_t value_size, uint8_t, void* user_data) {
    if (!is_request_header(frame)) return 0;
    Stream* stream = self(user_data).find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    stream->header_bytes += name_size + value_size;
    // Past the bound the stream is reset; nghttp2 still decodes the rest of
    // the block, without handing it here, to keep its table in step.
    if (stream->header_bytes > kMaxHeaderBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    const std::string_view key(reinterpret_cast<const char*>(name), name_size);
    const std::string_view text(reinterpret_cast<const char*>(value), value_size);
    stream->guard.header(key, text);
    // The guard has seen every field, pseudo-headers included, before these are picked out.
    if (key == ":method") {
      stream->method = text;
      stream->head = text == "HEAD";
    } else if (key == ":path") {
      stream->path = text;
    } else if (key == "content-type") {
      // Repeated content-type fields are joined with ", ".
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
    // A body no route reads is not kept.
    if (stream == nullptr || stream->replied || stream->too_large) return 0;
    // Each chunk restarts the body timeout.
    stream->body_due_since = Clock::now();
    if (stream->body.size() + size > api::kMaxRequestBodyBytes) {
      // Answer at once; the rest of the body is discarded, never stored.
      stream->too_large = true;
      stream->body.clear();
      // A route that already asked gets TooLarge now; otherwise want_body hands it over when the
      // route asks.
      if (stream->deliver) session.deliver_body(*stream);
      return 0;
    }
    stream->body.append(reinterpret_cast<const char*>(data), size);
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    Http2Session& session = self(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    Stream* stream = session.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    // Dispatched as soon as the header is complete, even while the body is still arriving;
    // END_STREAM on the header means there is no body.
    if (is_request_header(frame)) {
      stream->header_done = true;
      if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) stream->request_complete = true;
      session.dispatch(frame->hd.stream_id, *stream);
      return 0;
    }
    // A DATA frame without END_STREAM changes nothing here: its bytes came through on_data_chunk.
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    stream->request_complete = true;
    if (stream->deliver) session.deliver_body(*stream);
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    const bool ends_response = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                               (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!ends_response) return 0;
    Http2Session& session = self(user_data);
    Stream* stream = session.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    stream->reply_sent = true;
    // The answer is complete while the client is still sending, so the stream is queued for a
    // NO_ERROR reset in gather_output.
    if (!stream->request_complete) session.resets_.push_back(frame->hd.stream_id);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user_data) {
    Http2Session& session = self(user_data);
    // Later replies, body requests or callbacks for this id find nothing. An empty map restarts
    // the idle clock.
    session.streams_.erase(stream_id);
    if (session.streams_.empty()) session.idle_since_ = Clock::now();
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t stream_id, uint8_t* buffer, size_t length, uint32_t* flags,
                           nghttp2_data_source*, void* user_data) {
    Stream* stream = self(user_data).find(stream_id);
    // The stream is gone, so its data is reported as failed to nghttp2.
    if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    // If nghttp2 asks for 16384 bytes of a 100000-byte body, six calls copy 16384 each, and the
    // seventh copies 1696 and sets EOF.
    const std::size_t left = stream->response_body.size() - stream->response_sent;
    const std::size_t size = std::min(left, length);
    std::memcpy(buffer, stream->response_body.data() + stream->response_sent, size);
    stream->response_sent += size;
    if (stream->response_sent == stream->response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(size);
  }

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<const ServerContext> server_;
  SessionPtr session_;
  std::map<int32_t, Stream> streams_;
  // Streams answered before their request was complete, waiting for gather_output to reset them.
  std::vector<int32_t> resets_;
  // Bytes gathered from nghttp2 and not yet written.
  std::string output_;
  asio::steady_timer wake_;
  asio::steady_timer deadline_;
  Clock::time_point idle_since_;  // since when no stream is open
  // Updated after each partial write; the base of the write deadline.
  Clock::time_point last_write_progress_;
  std::size_t running_handlers_ = 0;
  // True during a write, so the write timeout also covers frames that are not replies.
  bool writing_ = false;
  bool wake_pending_ = false;
  bool goaway_submitted_ = false;
  bool closed_ = false;
};

}  // namespace

// Held by a shared_ptr because posted handler work keeps strong and weak references to the
// session.
asio::awaitable<void> serve_http2(std::shared_ptr<Connection> connection, std::string initial) {
  auto session = std::make_shared<Http2Session>(std::move(connection));
  co_await session->run(std::move(initial));
}

}  // namespace helper::http::detail

#if defined(__MINGW32__)
#include <ctime>
// nghttp2 1.52 built with mingw-w64 calls this fallback clock without
// compiling it when both GetTickCount64 and clock_gettime exist (fixed in
// nghttp2 1.58). It is reached only when clock_gettime fails.
extern "C" uint64_t time_now_sec(void) {
  // std::time reports failure as -1, which becomes 0 rather than a huge unsigned value.
  const std::time_t now = std::time(nullptr);
  return now == static_cast<std::time_t>(-1) ? 0 : static_cast<uint64_t>(now);
}
#endif
