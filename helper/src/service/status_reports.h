#pragma once
// The three status reports the service ever sends: Running, Stop pending, Stopped.

#include <chrono>

#include "os/service_control.h"
#include "service/status_handle_cell.h"

namespace helper::service {

inline constexpr std::chrono::milliseconds kStopPendingWaitHint{5000};

// Whole seconds x 1000 plus the whole milliseconds of the rest.
std::uint32_t wait_hint_ms(std::chrono::nanoseconds hint);

os::ServiceStatus running_status();
os::ServiceStatus stop_pending_status();
// Win32 0 on success; service-specific code 1 on failure.
os::ServiceStatus stopped_status(bool success);

class StatusReports {
 public:
  StatusReports(os::ServiceControl& scm, const StatusHandleCell& cell) : scm_(scm), cell_(cell) {}

  // Each report is skipped (and counts as sent) while the cell is empty.
  os::Result<void> report_running() { return report(running_status()); }
  // A failure is ignored: the stop goes on regardless.
  void report_stop_pending() { (void)report(stop_pending_status()); }
  os::Result<void> report_stopped(bool success) { return report(stopped_status(success)); }

 private:
  os::Result<void> report(const os::ServiceStatus& status);

  os::ServiceControl& scm_;
  const StatusHandleCell& cell_;
};

}  // namespace helper::service
