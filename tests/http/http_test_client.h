#pragma once
// Test clients for the control API's listener: HTTP/1.1 over one keep-alive
// connection, and HTTP/2 with prior knowledge. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace helper::testing {

using namespace std::chrono_literals;

struct HttpResult {
  bool complete = false;  // a whole response arrived
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string error;

  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Raw bytes for a client that stalls inside an HTTP/2 header: the preface, an
// empty SETTINGS frame, and a HEADERS frame whose block never ends.
inline std::string http2_unfinished_header() {
  return std::string(
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
      "\x00\x00\x00\x04\x00\x00\x00\x00\x00"
      "\x00\x00\x03\x01\x00\x00\x00\x00\x01\x82\x84\x86",
      24 + 9 + 12);
}

class Http1Client {
 public:
  explicit Http1Client(std::uint16_t port, const std::string& address = "127.0.0.1");
  ~Http1Client();

  bool connected() const;
  // One request on this connection and its response.
  HttpResult request(const std::string& method, const std::string& target, const Headers& headers = {},
                     const std::string& body = {});
  bool send_raw(std::string_view bytes);
  HttpResult read_response(std::chrono::milliseconds bound = 10s);
  // True when the server ends the connection (end of stream or reset) within `bound`.
  bool closed_by_server(std::chrono::milliseconds bound = 10s);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Http2Client {
 public:
  explicit Http2Client(std::uint16_t port);
  ~Http2Client();

  bool connected() const;
  // Queues a request; its stream id. A header named ":authority" replaces the
  // default one ("127.0.0.1"), or removes it when its value is empty.
  std::int32_t submit(const std::string& method, const std::string& path, const Headers& headers = {},
                      const std::string& body = {});
  // Queues a request whose body never comes: the stream stays open.
  std::int32_t submit_unfinished(const std::string& method, const std::string& path, const Headers& headers = {});
  // Exchanges frames until the stream's response is complete.
  HttpResult wait(std::int32_t stream_id, std::chrono::milliseconds bound = 10s);
  // Exchanges frames until the server sends GOAWAY; the last stream id it will process, or -1.
  std::int32_t wait_for_goaway(std::chrono::milliseconds bound = 10s);
  bool closed_by_server(std::chrono::milliseconds bound = 10s);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace helper::testing
