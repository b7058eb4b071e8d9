#pragma once
// The running service: start-up marker, background work, the listener and
// the Running report, serving until the shutdown signal, then the drain.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/router.h"
#include "common/expected.h"
#include "http/runtime.h"
#include "http/shutdown_signal.h"
#include "os/error.h"

namespace helper::service {

inline constexpr std::uint16_t kHelperPort = 47992;

using LogLine = std::function<void(std::string_view message)>;

struct RunLoopSettings {
  std::uint16_t port = kHelperPort;
  // Builds the route table once per run; only routes with a handler are served.
  std::function<api::Routes(http::Runtime& runtime)> routes;
  // The start-up self-test, run on the blocking pool and not awaited.
  std::function<void()> startup_probe;
  // Starts the watchdog as a task on the runtime; it lives until the runtime ends.
  std::function<void(http::Runtime& runtime)> start_watchdog;
  LogLine hub_log;
  LogLine scm_log;
  // Told the listening port once bound (tests and tools that bind port 0).
  std::function<void(std::uint16_t port)> on_listening;
};

// Success after the drain, or the error text.
using RunLoopResult = Expected<void, std::string>;

// Starts everything, binds 127.0.0.1:port, sends the Running report through
// `report_running` and serves until `shutdown` arrives. `done` runs once: with
// success when the drain is complete, or at once with "bind 127.0.0.1:<port>
// failed: ..." or "report Running failed: ...".
void start_run_loop(http::Runtime& runtime, const RunLoopSettings& settings,
                    std::function<os::Result<void>()> report_running, http::ShutdownReceiver shutdown,
                    std::function<void(RunLoopResult)> done);

}  // namespace helper::service
