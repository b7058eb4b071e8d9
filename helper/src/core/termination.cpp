#include "core/termination.h"

#include "core/liveness.h"

namespace helper::core {
namespace {

std::uint64_t whole_milliseconds(Duration budget) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

KillCall kill(os::ProcessHandle& process) {
  auto killed = process.terminate(1);
  if (killed) return {KillCall::Kind::Accepted, std::nullopt};
  if (killed.error().code == os::kErrorAccessDenied) {
    // Windows refuses to terminate a process that is already ending; if it can
    // still be looked at, the kill has in effect been accepted.
    if (try_wait_process(process).state != ProcessWait::State::WaitFailed) return {KillCall::Kind::Accepted, {}};
  }
  return {KillCall::Kind::Error, OsFailure::from(killed.error())};
}

}  // namespace

TerminationOutcome terminate_and_wait(const CoreContext& context, os::ProcessHandle& process, Duration budget) {
  TerminationOutcome outcome;
  outcome.effective_budget_ms = whole_milliseconds(budget);
  if (budget < kMinimumTerminationBudget) {
    outcome.kill_call.kind = KillCall::Kind::NotAttemptedBudget;
    outcome.terminal.kind = TerminalState::Kind::NotObserved;
    return outcome;
  }
  outcome.kill_call = kill(process);
  const TimePoint deadline = context.clock.steady_now() + budget;
  for (;;) {
    ProcessWait look = try_wait_process(process);
    if (look.state == ProcessWait::State::Exited) {
      outcome.terminal.kind = TerminalState::Kind::ConfirmedExit;
      return outcome;
    }
    if (look.state == ProcessWait::State::WaitFailed) {
      outcome.terminal = {TerminalState::Kind::TryWaitError, OsFailure::from(*look.error)};
      return outcome;
    }
    if (context.clock.steady_now() >= deadline) {
      outcome.terminal.kind = TerminalState::Kind::WaitTimeout;
      return outcome;
    }
    // A wait on the process, not a sleep, so an exit ends the poll at once;
    // only a wait that fails falls back to the sleep.
    if (!process.wait(static_cast<std::uint32_t>(whole_milliseconds(kExitPollInterval)))) {
      context.clock.sleep_for(kExitPollInterval);
    }
  }
}

std::optional<TerminationOutcome> terminate_core_child(LockedSlot& slot, Duration budget) {
  if (!slot.holds_child()) return std::nullopt;
  CoreChild child = std::move(*slot.child());
  slot.child().reset();
  TerminationOutcome outcome = terminate_and_wait(slot.context(), *child.process, budget);
  // A core whose exit was not seen may still run: never forget it.
  if (!outcome.confirmed_exit()) slot.child() = std::move(child);
  return outcome;
}

V1StopResult stop_and_clear_core_child(LockedSlot& slot) {
  if (!slot.holds_child()) return {};
  os::ProcessHandle& process = *slot.child()->process;
  // Refused when the core is already ending; the wait tells.
  (void)process.terminate(1);
  auto exited = process.wait(static_cast<std::uint32_t>(kV1ExitWait.count()));
  if (exited && *exited) {
    slot.child().reset();
    return {};
  }
  V1StopResult result;
  result.cleared = false;
  if (!exited) {
    result.failure_text =
        "helper: could not confirm that the running core exited (" + exited.error().text + "); it is still held";
  } else {
    result.failure_text = "helper: the running core did not exit within " + std::to_string(kV1ExitWait.count()) +
                          " ms of being terminated; it is still held";
  }
  return result;
}

bool wait_for_exit_until(const CoreContext& context, os::ProcessHandle& process, TimePoint deadline) {
  auto exited = process.wait(wait_milliseconds(time_left(context.clock, deadline)));
  return exited && *exited;
}

}  // namespace helper::core
