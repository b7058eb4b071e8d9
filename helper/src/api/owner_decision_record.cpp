/*
 * Formats the two kinds of owner-command log line: a decision record, built as a nested JSON
 * object, and a plain text line for a blocking task that did not finish.
 */
#include "api/owner_decision_record.h"

#include <nlohmann/json.hpp>

namespace helper::api {

std::string decision_record_line(const DecisionRecord& record) {
  // A missing reason is written as JSON null rather than left out, so every record carries the
  // same members.
  nlohmann::json reason = nullptr;
  if (record.reason) reason = *record.reason;
  // The requester's fields sit under "request", and the three optional outcomes under
  // "terminations", where outcome_json decides how an absent one is written.
  const nlohmann::json value = {
      {"decision", record.decision},
      {"helperBootEpoch", record.helper_boot_epoch},
      {"reason", reason},
      {"request",
       {{"generation", record.generation},
        {"ownerPid", record.owner_pid},
        {"ownerStartTime", record.owner_start_time},
        {"sessionPrefix", core::session_prefix(record.session_id)}}},
      {"route", record.route},
      {"slot", record.slot},
      {"status", record.status},
      {"terminations",
       {{"identityUnavailable", core::outcome_json(record.identity_unavailable)},
        {"stop", core::outcome_json(record.stop)},
        {"takeover", core::outcome_json(record.takeover)}}},
  };
  // An operating-system text that is not UTF-8 must not cost the record.
  return "[ipc-out] [w4b-owner] " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Built by plain appending, so route and status appear exactly as given.
std::string join_failure_line(std::string_view route, std::string_view status) {
  std::string line = "[ipc-out] [w4b] ";
  line += route;
  line += ": blocking task did not complete; answering ";
  line += status;
  return line;
}

}  // namespace helper::api
