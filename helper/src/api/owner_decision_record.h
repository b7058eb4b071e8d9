#pragma once
// The decision records the owner commands write into the log: one line,
// "[ipc-out] [w4b-owner] " and a compact JSON object with sorted members.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/slot_snapshot.h"
#include "core/termination_outcome.h"

namespace helper::api {

struct DecisionRecord {
  std::string_view route;     // "owner-start" or "owner-stop"
  std::string_view decision;  // "Spawn", "Mismatch", ...
  std::uint64_t helper_boot_epoch = 0;
  std::optional<std::string> reason;
  std::string_view status;
  // From the request; only the session's first 8 characters are written.
  std::uint64_t generation = 0;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;
  std::string_view session_id;
  core::SlotSnapshot slot;  // NotExamined unless the slot was read
  std::optional<core::TerminationOutcome> identity_unavailable;
  std::optional<core::TerminationOutcome> stop;
  std::optional<core::TerminationOutcome> takeover;
};

std::string decision_record_line(const DecisionRecord& record);

// "[ipc-out] [w4b] <route>: blocking task did not complete; answering <status>".
std::string join_failure_line(std::string_view route, std::string_view status);

}  // namespace helper::api
