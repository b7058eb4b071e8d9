/*
 * Builds Reply values. Each builder sets a status and at most one content-type header. header()
 * scans the headers in order, so the first match wins, and a name that is absent gives an empty
 * view.
 */
#include "api/reply.h"

namespace helper::api {

std::string_view Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

// Same as status_text_reply with status 200.
Reply text_reply(std::string body) { return status_text_reply(200, std::move(body)); }

Reply log_reply(std::string body) {
  return Reply{200, {{"content-type", std::string(kLogContentType)}}, std::move(body)};
}

Reply json_text_reply(std::string compact_json) {
  return Reply{200, {{"content-type", std::string(kJsonContentType)}}, std::move(compact_json)};
}

Reply status_text_reply(unsigned status, std::string body) {
  return Reply{status, {{"content-type", std::string(kTextContentType)}}, std::move(body)};
}

}  // namespace helper::api
