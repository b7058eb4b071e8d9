#pragma once
// The last piece of work before the machine shuts down (the watchdog's final
// pass), run from the control handler on a runtime of its own.

#include <functional>

#include "http/runtime.h"

namespace helper::service {

// Runs to completion on `runtime`'s one worker; it bounds its own time.
using ShutdownPass = std::function<void(http::Runtime& runtime)>;

// Creates a single-threaded runtime, runs `pass` on it and blocks the caller
// until the pass returns, then drops the runtime. Skips the pass when the
// runtime cannot be created. A pass that throws counts as finished.
void run_shutdown_pass(const ShutdownPass& pass);

}  // namespace helper::service
