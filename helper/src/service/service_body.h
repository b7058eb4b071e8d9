#pragma once
// The service body: shutdown channel, control handler registration, the run
// loop, and the Stopped report at the end.

#include <functional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "os/service_control.h"
#include "service/run_loop.h"
#include "service/shutdown_sender_slot.h"
#include "service/status_handle_cell.h"
#include "service/status_reports.h"

namespace helper::service {

inline constexpr std::string_view kServiceName = "VantorelHelperService";

// Starts the run loop with the shutdown receiver; calls its argument once.
using RunLoopStarter = std::function<void(http::ShutdownReceiver shutdown, std::function<void(RunLoopResult)> done)>;

struct ServiceBodyParts {
  os::ServiceControl& scm;
  StatusHandleCell& status_handle;
  ShutdownSenderSlot& shutdown_sender;
  StatusReports& reports;
  os::ControlHandlerFunction control_handler;
  RunLoopStarter run_loop;
  LogLine scm_log;
};

// Success once Stopped has been reported; otherwise the message for the
// unreportable failure exit.
using BodyOutcome = Expected<void, std::string>;

// Runs the body's steps; `done` runs once, when the body has finished.
void start_service_body(const ServiceBodyParts& parts, std::function<void(BodyOutcome)> done);

}  // namespace helper::service
