/*
 * Turns a TerminationOutcome into the JSON that decision log records carry: the budget in whole
 * milliseconds, then the kill call and the terminal state, each as an object whose "kind" is a
 * fixed camelCase word. A recorded OsFailure adds "osCode" and "message" to its object, and an
 * outcome that is absent becomes JSON null.
 */
#include "core/termination_outcome.h"

#include <nlohmann/json.hpp>

namespace helper::core {
namespace {

nlohmann::json kind_json(const char* kind, const std::optional<OsFailure>& error) {
  nlohmann::json json = {{"kind", kind}};
  if (error) {
    // A failure without a system code still gets the key, set to null, so a reader can tell "no
    // code" apart from "no failure".
    json["osCode"] = error->os_code ? nlohmann::json(*error->os_code) : nlohmann::json(nullptr);
    json["message"] = error->message;
  }
  return json;
}

const char* kill_call_word(KillCall::Kind kind) {
  switch (kind) {
    case KillCall::Kind::NotAttemptedBudget:
      return "notAttemptedBudget";
    case KillCall::Kind::Accepted:
      return "accepted";
    case KillCall::Kind::Error:
      return "error";
  }
  // Reached only for a value outside the enum, which is then logged as the failure word.
  return "error";
}

const char* terminal_word(TerminalState::Kind kind) {
  switch (kind) {
    case TerminalState::Kind::NotObserved:
      return "notObserved";
    case TerminalState::Kind::ConfirmedExit:
      return "confirmedExit";
    case TerminalState::Kind::WaitTimeout:
      return "waitTimeout";
    case TerminalState::Kind::TryWaitError:
      return "tryWaitError";
  }
  return "tryWaitError";
}

}  // namespace

void to_json(nlohmann::json& json, const TerminationOutcome& outcome) {
  json = nlohmann::json::object();
  json["effectiveBudget"] = outcome.effective_budget_ms;
  json["killCall"] = kind_json(kill_call_word(outcome.kill_call.kind), outcome.kill_call.error);
  json["terminal"] = kind_json(terminal_word(outcome.terminal.kind), outcome.terminal.error);
}

nlohmann::json outcome_json(const std::optional<TerminationOutcome>& outcome) {
  if (!outcome) return nullptr;
  return *outcome;
}

}  // namespace helper::core
