#pragma once
// A request as the router sees it: the HTTP layer has read the header and as
// much of the body as the router may need.

#include <cstddef>
#include <optional>
#include <string>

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

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // request target as sent, e.g. "/ping?x=1"
  // All Content-Type values joined with ", ", or nothing without the header.
  std::optional<std::string> content_type;
  RequestBody body;
};

}  // namespace helper::api
