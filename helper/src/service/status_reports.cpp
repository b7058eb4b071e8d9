/*
 * Builds the Running, Stop pending and Stopped status records and sends them only once the status
 * handle cell has been filled.
 */
#include "service/status_reports.h"

namespace helper::service {

// Truncates below a millisecond: 2.5 s gives 2 s, then 2 * 1000 + 500 = 2500.
std::uint32_t wait_hint_ms(std::chrono::nanoseconds hint) {
  using namespace std::chrono;
  const auto whole_seconds = duration_cast<seconds>(hint);
  const auto rest_ms = duration_cast<milliseconds>(hint - whole_seconds);
  return static_cast<std::uint32_t>(whole_seconds.count() * 1000 + rest_ms.count());
}

os::ServiceStatus running_status() {
  os::ServiceStatus status;
  status.current_state = os::kServiceRunning;
  // Only Running advertises controls, namely Stop and Preshutdown.
  status.controls_accepted = os::kServiceAcceptStop | os::kServiceAcceptPreshutdown;
  return status;
}

os::ServiceStatus stop_pending_status() {
  os::ServiceStatus status;
  status.current_state = os::kServiceStopPending;
  status.wait_hint_ms = wait_hint_ms(kStopPendingWaitHint);
  return status;
}

os::ServiceStatus stopped_status(bool success) {
  os::ServiceStatus status;
  status.current_state = os::kServiceStopped;
  // On failure, the generic service-specific error carries the code 1.
  if (!success) {
    status.win32_exit_code = os::kErrorServiceSpecificError;
    status.service_specific_exit_code = 1;
  }
  return status;
}

os::Result<void> StatusReports::report(const os::ServiceStatus& status) {
  std::optional<os::ServiceStatusHandle> handle = cell_.get();
  // An empty cell yields success without calling the service control manager.
  if (!handle) return {};
  return scm_.set_status(*handle, status);
}

}  // namespace helper::service
