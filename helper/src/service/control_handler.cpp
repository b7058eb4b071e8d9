/*
 * Maps a service control code to its action and to the code returned to the service control
 * manager. Stop and Preshutdown share stop_sequence, which reports Stop pending before it fires
 * the shutdown signal.
 */
#include "service/control_handler.h"

namespace helper::service {
namespace {

void stop_sequence(StatusReports& reports, ShutdownSenderSlot& shutdown_sender) {
  // Reported first, so the manager sees Stop pending before the drain begins.
  reports.report_stop_pending();
  shutdown_sender.fire();
}

}  // namespace

std::uint32_t handle_control(std::uint32_t control, StatusReports& reports, ShutdownSenderSlot& shutdown_sender,
                             const std::function<void()>& preshutdown_pass) {
  switch (control) {
    case os::kServiceControlStop:
      stop_sequence(reports, shutdown_sender);
      return os::kNoError;
    case os::kServiceControlPreshutdown:
      // An empty pass is skipped.
      if (preshutdown_pass) preshutdown_pass();
      stop_sequence(reports, shutdown_sender);
      return os::kNoError;
    case os::kServiceControlInterrogate:
      return os::kNoError;
    default:
      return os::kErrorCallNotImplemented;
  }
}

}  // namespace helper::service
