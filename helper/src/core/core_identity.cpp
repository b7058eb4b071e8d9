/*
 * Writes a core identity as a JSON object with camelCase keys; an absent identity becomes JSON
 * null.
 */
#include "core/core_identity.h"

#include <nlohmann/json.hpp>

namespace helper::core {

void to_json(nlohmann::json& json, const CoreIdentity& identity) {
  // Resetting to an empty object first replaces whatever the json held before.
  json = nlohmann::json::object();
  json["canonicalPath"] = identity.canonical_path;
  json["pid"] = identity.pid;
  json["startTime"] = identity.start_time;
}

nlohmann::json identity_json(const std::optional<CoreIdentity>& identity) {
  if (!identity) return nullptr;
  return *identity;
}

}  // namespace helper::core
