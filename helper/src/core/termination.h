#pragma once
// Ending a core whose handle the helper holds: bounded for the owner commands
// and the launch step, and the v1 stop.

#include <chrono>
#include <optional>
#include <string>

#include "core/core_context.h"
#include "core/core_slot.h"
#include "core/termination_outcome.h"
#include "core/time_budget.h"
#include "os/processes.h"

namespace helper::core {

// Below this budget nothing is done: a kill is never sent without a watch.
inline constexpr Duration kMinimumTerminationBudget = std::chrono::milliseconds(20);
// Between two looks at a killed process.
inline constexpr Duration kExitPollInterval = std::chrono::milliseconds(20);
// How long the v1 commands wait for a killed core, far above a normal exit.
inline constexpr std::chrono::milliseconds kV1ExitWait{5000};

// TerminateProcess(1), then watch for the exit until the budget runs out. The
// handle stays open.
TerminationOutcome terminate_and_wait(const CoreContext& context, os::ProcessHandle& process, Duration budget);

// terminate_and_wait on the held child; none when no child is held. The child
// leaves the slot only when its exit is confirmed. The owner record is the
// caller's business.
std::optional<TerminationOutcome> terminate_core_child(LockedSlot& slot, Duration budget);

// The v1 stop: kills the held child, if any, and waits for it at most
// kV1ExitWait.
struct V1StopResult {
  // True when the slot holds no child afterwards.
  bool cleared = true;
  // When not cleared: why, for the v1 reply body (never empty then, since an
  // empty body tells a v1 client that all went well). The child stays held.
  std::string failure_text;
};
V1StopResult stop_and_clear_core_child(LockedSlot& slot);

// WaitForSingleObject for the time left until `deadline` (0 once passed); true
// exactly when the process was seen to exit.
bool wait_for_exit_until(const CoreContext& context, os::ProcessHandle& process, TimePoint deadline);

}  // namespace helper::core
