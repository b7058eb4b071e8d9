#pragma once
// What one bounded termination did and saw, as decision log records show it.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "os/error.h"

namespace helper::core {

struct OsFailure {
  // Signed, as log records show it; none when no system call reported it.
  std::optional<std::int32_t> os_code;
  // "<system message> (os error <code>)".
  std::string message;

  static OsFailure from(const os::Error& error) { return {static_cast<std::int32_t>(error.code), error.text}; }
  friend bool operator==(const OsFailure&, const OsFailure&) = default;
};

struct KillCall {
  enum class Kind { NotAttemptedBudget, Accepted, Error };
  Kind kind = Kind::NotAttemptedBudget;
  // Error only.
  std::optional<OsFailure> error;
  friend bool operator==(const KillCall&, const KillCall&) = default;
};

struct TerminalState {
  enum class Kind { NotObserved, ConfirmedExit, WaitTimeout, TryWaitError };
  Kind kind = Kind::NotObserved;
  // TryWaitError only.
  std::optional<OsFailure> error;
  friend bool operator==(const TerminalState&, const TerminalState&) = default;
};

struct TerminationOutcome {
  KillCall kill_call;
  TerminalState terminal;
  // The budget in whole milliseconds.
  std::uint64_t effective_budget_ms = 0;

  bool confirmed_exit() const { return terminal.kind == TerminalState::Kind::ConfirmedExit; }
  friend bool operator==(const TerminationOutcome&, const TerminationOutcome&) = default;
};

// {"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}};
// failures add "osCode" (or null) and "message".
void to_json(nlohmann::json& json, const TerminationOutcome& outcome);

// The outcome, or null where no termination was attempted.
nlohmann::json outcome_json(const std::optional<TerminationOutcome>& outcome);

}  // namespace helper::core
