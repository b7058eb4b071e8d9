#pragma once

#include <string_view>

namespace helper::api {

// True when `content_type` parses as a media type (type "/" subtype, then any
// "; name=value" parameters) and names application/json, in any letter case.
bool is_json_media_type(std::string_view content_type);

}  // namespace helper::api
