/*
 * Writes a JSON value as the body of a reply, and answers 500 instead when writing it throws.
 */
#include "api/json_reply.h"

namespace helper::api {

Reply json_reply(const nlohmann::json& value) {
  try {
    return json_text_reply(value.dump());
  } catch (const nlohmann::json::exception&) {
    return Reply{500, {}, {}};
  }
}

}  // namespace helper::api
