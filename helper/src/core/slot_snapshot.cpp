/*
 * Serialises a slot snapshot to JSON with only the members of its state, and cuts session ids to
 * the prefix a log record may show.
 */
#include "core/slot_snapshot.h"

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace helper::core {

void to_json(nlohmann::json& json, const SlotSnapshot& snapshot) {
  json = nlohmann::json::object();
  // Members of other states are left out even if set, so a notExamined or empty snapshot carries
  // only its state.
  switch (snapshot.state) {
    case SlotSnapshot::State::NotExamined:
      json["state"] = "notExamined";
      break;
    case SlotSnapshot::State::Empty:
      json["state"] = "empty";
      break;
    case SlotSnapshot::State::OwnerlessChild:
      json["state"] = "ownerlessChild";
      json["childPid"] = snapshot.child_pid;
      break;
    case SlotSnapshot::State::Owned:
      json["state"] = "owned";
      json["ownerPid"] = snapshot.owner_pid;
      json["ownerStartTime"] = snapshot.owner_start_time;
      // Only the prefix is written, never the full session id.
      json["sessionPrefix"] = snapshot.session_prefix;
      json["generation"] = snapshot.generation;
      json["corePid"] = snapshot.core_pid;
      json["coreStartTime"] = snapshot.core_start_time;
      break;
  }
}

std::string session_prefix(std::string_view session_id) { return std::string(utf8_prefix(session_id, 8)); }

}  // namespace helper::core
