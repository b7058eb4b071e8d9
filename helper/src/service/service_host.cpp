/*
 * Runs the process as a service. run_program hands the dispatcher a callback that enters
 * service_main. service_main creates the runtime and builds ServiceBodyParts, which share the
 * status handle cell, the shutdown sender slot and the status reports with the control handler. It
 * then spawns the service body on the runtime and blocks on a promise until the body settles an
 * outcome. handle_control forwards each control to the free handler, with the shutdown pass as the
 * action for Preshutdown.
 */
#include "service/service_host.h"

#include <atomic>
#include <exception>
#include <future>

#include "service/control_handler.h"
#include "service/service_body.h"

namespace helper::service {

// reports_ keeps references to scm_ and status_handle_, so it reads the same cell that the service
// body later fills.
ServiceHost::ServiceHost(os::ServiceControl& scm, ServiceOptions options)
    : scm_(scm), options_(std::move(options)), reports_(scm_, status_handle_) {}

int ServiceHost::run_program(std::FILE* error_output) {
  os::Result<void> dispatched = scm_.run_dispatcher(
      std::string(kServiceName), [this](std::vector<std::string> arguments) { service_main(std::move(arguments)); });
  // The dispatcher returns only after the service has stopped, so 0 is returned at the end of a
  // normal run.
  if (dispatched) return 0;
  std::fprintf(error_output, "Error: %s\n", dispatched.error().text.c_str());
  std::fflush(error_output);
  return 1;
}

void ServiceHost::service_main(std::vector<std::string> arguments) {
  arguments.clear();  // the service takes no arguments

  auto created = http::Runtime::create(options_.runtime);
  // When unreportable_exit returns, which the product's version never does, service_main returns
  // without reporting any status.
  if (!created) return options_.unreportable_exit("could not create the asynchronous runtime: " + created.error());
  http::Runtime& runtime = **created;

  const ServiceBodyParts parts{
      scm_,
      status_handle_,
      shutdown_sender_,
      reports_,
      [this](std::uint32_t control, std::uint32_t, void*) { return handle_control(control); },
      [this, &runtime](http::ShutdownReceiver shutdown, std::function<void(RunLoopResult)> done) {
        start_run_loop(
            runtime, options_.run_loop, [this] { return reports_.report_running(); }, std::move(shutdown),
            std::move(done));
      },
      options_.scm_log,
  };
  // The atomic flag makes settle call set_value at most once, so a second outcome is dropped
  // instead of making the promise throw.
  std::promise<BodyOutcome> finished;
  auto settled = std::make_shared<std::atomic<bool>>(false);
  auto settle = [&finished, settled](BodyOutcome outcome) {
    if (!settled->exchange(true)) finished.set_value(std::move(outcome));
  };
  // An exception escaping start_service_body is turned into a failure outcome, so the wait below
  // still ends.
  runtime.spawn([&] {
    try {
      start_service_body(parts, settle);
    } catch (const std::exception& error) {
      settle(unexpected(std::string("service body failed: ") + error.what()));
    }
  });
  // Blocks the dispatcher thread until the body has called settle.
  BodyOutcome outcome = finished.get_future().get();
  // A failure goes to unreportable_exit; runtime.shutdown is reached only on success or when that
  // exit returns.
  if (!outcome) options_.unreportable_exit(outcome.error());
  runtime.shutdown();
}

std::uint32_t ServiceHost::handle_control(std::uint32_t control) {
  return service::handle_control(control, reports_, shutdown_sender_, [this] {
    run_shutdown_pass(options_.shutdown_pass, options_.shutdown_pass_limit, options_.run_loop.hub_log);
  });
}

}  // namespace helper::service
