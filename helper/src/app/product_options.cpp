/*
 * Assembles helper.exe from its parts. A command context shared by every core route is built once.
 * Route handlers hand their blocking work to the runtime's blocking pool. The service options link
 * the watchdog, the pre-shutdown pass, the startup pipe probe and the log sinks.
 */
#include "app/product_options.h"

#include "api/command_context.h"
#include "api/command_handlers.h"
#include "api/logs_handler.h"
#include "api/ping_handler.h"
#include "api/pipe_probe_handler.h"
#include "app/process_objects.h"
#include "app/watchdog_wiring.h"
#include "core/accepted_digest.h"
#include "core/boot_epoch.h"
#include "http/runtime.h"
#include "log/file_log.h"
#include "log/hub_log.h"
#include "log/log_ring.h"
#include "log/scm_log.h"
#include "os/tcp_connections.h"
#include "pipe_probe/pipe_prober.h"
#include "pipe_probe/startup_probe.h"
#include "service/unreportable_exit.h"

namespace helper::app {

namespace {

// Never destroyed, like the slot it refers to.
const api::CommandContext& command_context() {
  // Built once, on the first call, so every handler made by product_routes shares this context,
  // the one core slot and the same TCP connection source.
  static const api::CommandContext* context = new api::CommandContext{
      real_core_context(),
      real_core_slot(),
      os::real_tcp_connections(),
      core::helper_boot_epoch,
  };
  return *context;
}

}  // namespace

api::Routes product_routes(http::Runtime& runtime) {
  // The core commands hash files and wait for processes: never on an HTTP worker.
  api::RunBlocking run_blocking = [&runtime](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); };
  const api::CommandContext& commands = command_context();
  api::Routes routes;
  // The boot epoch is passed as a function, not a value, so it is computed only when first asked
  // for.
  routes.ping = api::make_ping_handler(std::string(core::accepted_digest()), core::helper_boot_epoch);
  routes.start = api::make_start_handler(commands, run_blocking);
  routes.stop = api::make_stop_handler(commands, run_blocking);
  routes.logs = api::make_logs_handler(log::log_ring());
  routes.owner_start = api::make_owner_start_handler(commands, run_blocking);
  routes.owner_stop = api::make_owner_stop_handler(commands, run_blocking);
  // The pipe probe also runs through run_blocking, like the core commands.
  routes.pipe_probe = api::make_pipe_probe_handler(run_blocking, pipe_probe::run_pipe_probe);
  return routes;
}

service::ServiceOptions product_options() {
  service::ServiceOptions options;
  options.run_loop.port = service::kHelperPort;
  // The run loop gets these functions, not their results, so it supplies the runtime itself.
  options.run_loop.routes = product_routes;
  options.run_loop.start_watchdog = start_product_watchdog;
  options.shutdown_pass = run_product_shutdown_pass;
  options.run_loop.startup_probe = [] {
    // The startup probe writes to the file log, not the hub log used by the run loop.
    pipe_probe::run_startup_pipe_probe([](std::string_view line) { log::file_log(line); }, pipe_probe::run_pipe_probe);
  };
  options.run_loop.hub_log = [](std::string_view line) { log::hub_log(line); };
  options.run_loop.scm_log = [](std::string_view line) { log::scm_log(line); };
  // The service-level SCM log reuses the run loop's sink, so both write through log::scm_log.
  options.scm_log = options.run_loop.scm_log;
  options.unreportable_exit = [](std::string_view message) {
    service::unreportable_failure_exit(message, [](std::string_view line) { log::scm_log(line); });
  };
  return options;
}

}  // namespace helper::app
