/*
 * Fills the options for the real executable: the helper port, a route table with only the ping and
 * logs handlers, and log sinks that forward to the hub log and the service-control log. The
 * unreportable exit writes its message through the service-control log.
 */
#include "service/product_options.h"

#include "api/logs_handler.h"
#include "api/ping_handler.h"
#include "core/accepted_digest.h"
#include "core/boot_epoch.h"
#include "service/hub_log.h"
#include "service/log_ring.h"
#include "service/scm_log.h"
#include "service/unreportable_exit.h"

namespace helper::service {

// The runtime goes unused here.
api::Routes product_routes(Runtime&) {
  api::Routes routes;
  routes.ping = api::make_ping_handler(std::string(core::accepted_digest()), core::helper_boot_epoch);
  routes.logs = api::make_logs_handler(log::log_ring());
  return routes;
}

ServiceOptions product_options() {
  ServiceOptions options;
  options.run_loop.port = kHelperPort;
  options.run_loop.routes = product_routes;
  options.run_loop.hub_log = [](std::string_view line) { log::hub_log(line); };
  options.run_loop.scm_log = [](std::string_view line) { log::scm_log(line); };
  // The service-level log shares the run loop's sink.
  options.scm_log = options.run_loop.scm_log;
  options.unreportable_exit = [](std::string_view message) {
    unreportable_failure_exit(message, [](std::string_view line) { log::scm_log(line); });
  };
  return options;
}

}  // namespace helper::service
