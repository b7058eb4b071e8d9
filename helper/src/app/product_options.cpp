#include "app/product_options.h"

#include "api/logs_handler.h"
#include "api/ping_handler.h"
#include "app/watchdog_wiring.h"
#include "core/accepted_digest.h"
#include "core/boot_epoch.h"
#include "log/hub_log.h"
#include "log/log_ring.h"
#include "log/scm_log.h"
#include "service/unreportable_exit.h"

namespace helper::app {

api::Routes product_routes(http::Runtime&) {
  api::Routes routes;
  routes.ping = api::make_ping_handler(std::string(core::accepted_digest()), core::helper_boot_epoch);
  routes.logs = api::make_logs_handler(log::log_ring());
  return routes;
}

service::ServiceOptions product_options() {
  service::ServiceOptions options;
  options.run_loop.port = service::kHelperPort;
  options.run_loop.routes = product_routes;
  options.run_loop.start_watchdog = start_product_watchdog;
  options.shutdown_pass = run_product_shutdown_pass;
  options.run_loop.hub_log = [](std::string_view line) { log::hub_log(line); };
  options.run_loop.scm_log = [](std::string_view line) { log::scm_log(line); };
  options.scm_log = options.run_loop.scm_log;
  options.unreportable_exit = [](std::string_view message) {
    service::unreportable_failure_exit(message, [](std::string_view line) { log::scm_log(line); });
  };
  return options;
}

}  // namespace helper::app
