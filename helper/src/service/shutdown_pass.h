#pragma once
// The last piece of work before the machine shuts down (the watchdog's final
// pass), run from the control handler with a time limit.

#include <chrono>
#include <functional>
#include <string_view>

namespace helper::service {

// Blocking work (registry, files); it may hang in a system call.
using ShutdownPass = std::function<void()>;

inline constexpr std::chrono::seconds kShutdownPassLimit{5};

// Runs `pass` on a thread of its own and waits for it at most `limit`, so the
// limit holds even while the pass is stuck in a call that never returns: such
// a pass is abandoned where it stands and the caller goes on. Skips the pass
// when the thread cannot be started. A pass that throws counts as finished.
// Each of these is one line to `log`.
void run_shutdown_pass(const ShutdownPass& pass, std::chrono::steady_clock::duration limit = kShutdownPassLimit,
                       std::function<void(std::string_view line)> log = nullptr);

}  // namespace helper::service
