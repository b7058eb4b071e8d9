#pragma once
// A request as the router sees it: the HTTP layer has read the header; the
// body is read only for a route that uses it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "os/tcp_connections.h"

namespace helper::api {

// Larger bodies are refused without being read: no request of this API comes
// anywhere near it.
inline constexpr std::size_t kMaxRequestBodyBytes = 64 * 1024;

struct RequestBody {
  enum class State {
    Complete,  // `bytes` holds the whole body (possibly empty)
    TooLarge,  // more than kMaxRequestBodyBytes; the rest was not read
    Failed,    // reading stopped; `error` says why
  };
  State state = State::Complete;
  std::string bytes;
  std::string error;
};

// Reads the body and hands it to `deliver` once, from any thread. A route
// calls it at most once, before the router's dispatch returns; the HTTP layer
// then reads the body and skips it for every other request.
using BodyReader = std::function<void(std::function<void(RequestBody)> deliver)>;

// Who is on the other end of a request's TCP connection: the client's address
// and the listener's, as the server saw them.
struct TcpPeer {
  os::TcpEndpoint client;
  os::TcpEndpoint server;
};

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // request target as sent, e.g. "/ping?x=1"
  // All Content-Type values joined with ", ", or nothing without the header.
  std::optional<std::string> content_type;
  // The body when it is at hand already (and `read_body` is empty).
  RequestBody body;
  // How a route that uses the body gets it when it has not been read yet.
  BodyReader read_body = nullptr;
  // The connection's two ends, client first; none when the server could not
  // read them.
  std::optional<TcpPeer> peer;
};

}  // namespace helper::api
