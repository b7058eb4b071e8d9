#pragma once
// Whether the console user's desktop application is alive, judged by the lock
// file it holds open without sharing.

#include <string>

#include "watchdog/watchdog.h"

namespace helper::watchdog {

enum class LockProbeResult { Absent, NotHeld, Held, ProbeFailed };

LockProbeResult probe_gui_lock(Watchdog& watchdog, const std::string& sid);

std::optional<std::string> console_user_sid(Watchdog& watchdog);

}  // namespace helper::watchdog
