#pragma once
// What a route answers: status, headers and body, before any HTTP framing.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace helper::api {

struct Reply {
  unsigned status = 200;
  // Names in lower case; the HTTP layer adds the framing headers.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header called `name`, or empty.
  std::string_view header(std::string_view name) const;
};

inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kLogContentType = "text/plain";
inline constexpr std::string_view kJsonContentType = "application/json";

// 200, text/plain; charset=utf-8.
Reply text_reply(std::string body);
// 200, text/plain without a charset (GET /logs).
Reply log_reply(std::string body);
// 200, application/json with `compact_json` as the body; see json_reply.h for
// building one from a value.
Reply json_text_reply(std::string compact_json);
// Any status with a text body (router rejections).
Reply status_text_reply(unsigned status, std::string body);

}  // namespace helper::api
