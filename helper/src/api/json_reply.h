#pragma once

#include <nlohmann/json.hpp>

#include "api/reply.h"

namespace helper::api {

// 200 with `value` written compactly, object members sorted by key; 500 with
// an empty body when it cannot be written (a string that is not UTF-8).
Reply json_reply(const nlohmann::json& value);

}  // namespace helper::api
