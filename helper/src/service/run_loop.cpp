/*
 * Starts the service's run. It logs the start-up marker, hands the probe to the blocking pool,
 * starts the watchdog, then binds the HTTP server and reports Running. Every outcome goes through
 * done: at once on a bind or report failure, otherwise when the server's drain finishes after the
 * shutdown signal.
 */
#include "service/run_loop.h"

#include <memory>

#include "http/http_server.h"

namespace helper::service {

void start_run_loop(http::Runtime& runtime, const RunLoopSettings& settings,
                    std::function<os::Result<void>()> report_running, http::ShutdownReceiver shutdown,
                    std::function<void(RunLoopResult)> done) {
  const std::string port = std::to_string(settings.port);
  if (settings.hub_log) settings.hub_log("[helper] startup marker KX_HELPER_PORT=" + port);
  // Not awaited, so a slow probe does not hold up the bind.
  if (settings.startup_probe) runtime.spawn_blocking(settings.startup_probe);
  if (settings.start_watchdog) settings.start_watchdog(runtime);

  // Without a routes builder, the router is built from an empty table.
  auto router = std::make_shared<const api::Router>(settings.routes ? settings.routes(runtime) : api::Routes{});
  auto bound = http::HttpServer::bind(runtime, settings.port, std::move(router));
  if (!bound) return done(unexpected("bind 127.0.0.1:" + port + " failed: " + bound.error()));
  std::shared_ptr<http::HttpServer> server = std::move(*bound);
  if (settings.on_listening) settings.on_listening(server->port());

  if (os::Result<void> reported = report_running(); !reported) {
    if (settings.scm_log)
      settings.scm_log("[scm] report Running failed after successful bind: " + reported.error().text);
    // The bound server is closed before done reports the failure.
    server->close();
    return done(unexpected("report Running failed: " + reported.error().text));
  }
  // The server keeps itself alive through its drain callback until it has drained.
  server->serve(std::move(shutdown), [server, done = std::move(done)] { done({}); });
}

}  // namespace helper::service
