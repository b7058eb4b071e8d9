#include "app/product_options.h"

#include "api/logs_handler.h"
#include "api/ping_handler.h"
#include "api/pipe_probe_handler.h"
#include "core/accepted_digest.h"
#include "core/boot_epoch.h"
#include "log/file_log.h"
#include "log/hub_log.h"
#include "log/log_ring.h"
#include "log/scm_log.h"
#include "pipe_probe/pipe_prober.h"
#include "pipe_probe/startup_probe.h"
#include "service/unreportable_exit.h"

namespace helper::app {

api::Routes product_routes(http::Runtime& runtime) {
  api::Routes routes;
  routes.ping = api::make_ping_handler(std::string(core::accepted_digest()), core::helper_boot_epoch);
  routes.logs = api::make_logs_handler(log::log_ring());
  routes.pipe_probe = api::make_pipe_probe_handler(
      [&runtime](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); }, pipe_probe::run_pipe_probe);
  return routes;
}

service::ServiceOptions product_options() {
  service::ServiceOptions options;
  options.run_loop.port = service::kHelperPort;
  options.run_loop.routes = product_routes;
  options.run_loop.startup_probe = [] {
    pipe_probe::run_startup_pipe_probe([](std::string_view line) { log::file_log(line); }, pipe_probe::run_pipe_probe);
  };
  options.run_loop.hub_log = [](std::string_view line) { log::hub_log(line); };
  options.run_loop.scm_log = [](std::string_view line) { log::scm_log(line); };
  options.scm_log = options.run_loop.scm_log;
  options.unreportable_exit = [](std::string_view message) {
    service::unreportable_failure_exit(message, [](std::string_view line) { log::scm_log(line); });
  };
  return options;
}

}  // namespace helper::app
