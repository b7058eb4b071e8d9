#pragma once
// One watchdog pass: the check, the clean-up, and the 30-second confirmation.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "watchdog/residue_check.h"

namespace helper::watchdog {

// Writes ProxyEnable = 0 for the user, tells WinINet, deletes the marker and
// forgets the observation and any pending residue; or logs why it could not.
void clean_residue(Watchdog& watchdog, const std::string& sid, SteadyTime observed_at,
                   const std::optional<std::int64_t>& pid, std::string_view reason);

enum class PassStep { Done, AwaitConfirmation };

// The first check of a pass and what follows it. AwaitConfirmation: the pass
// continues with confirm_pass after kConfirmationWait.
PassStep begin_pass(Watchdog& watchdog, WatchdogTrigger trigger);
// The check after the wait; cleans up silently confirmed residue only.
void confirm_pass(Watchdog& watchdog, WatchdogTrigger trigger);

// At pre-shutdown: refresh the observation of a still-running application,
// then a pass that switches a matching residue off at once.
void shutdown_watchdog_pass(Watchdog& watchdog);

}  // namespace helper::watchdog
