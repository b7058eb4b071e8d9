/*
 * Runs the service body. It parks the shutdown sender where the control handler can fire it,
 * registers the handler, stores the status handle and starts the run loop. When the loop finishes,
 * it reports Stopped and passes along whether the loop succeeded.
 */
#include "service/service_body.h"

namespace helper::service {

void start_service_body(const ServiceBodyParts& parts, std::function<void(BodyOutcome)> done) {
  auto [sender, receiver] = http::make_shutdown_channel();
  // Stored before registration, so a Stop that arrives right after registering finds a sender.
  parts.shutdown_sender.put(std::move(sender));

  os::Result<os::ServiceStatusHandle> handle =
      parts.scm.register_control_handler(std::string(kServiceName), parts.control_handler);
  if (!handle) return done(unexpected("register control handler failed: " + handle.error().text));
  parts.status_handle.set(*handle);

  // parts is captured by reference, so it must outlive the run loop's completion.
  parts.run_loop(std::move(receiver), [&parts, done = std::move(done)](RunLoopResult result) {
    if (!result) parts.scm_log("[scm] service body failed: " + result.error());
    os::Result<void> stopped = parts.reports.report_stopped(result.has_value());
    if (!stopped) return done(unexpected("report Stopped failed: " + stopped.error().text));
    done({});
  });
}

}  // namespace helper::service
