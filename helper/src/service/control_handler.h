#pragma once
// What the service does with a control from the service control manager.

#include <cstdint>
#include <functional>

#include "service/shutdown_sender_slot.h"
#include "service/status_reports.h"

namespace helper::service {

// Stop: report Stop pending and fire the shutdown signal (once; a second Stop
// only reports again). Preshutdown: first `preshutdown_pass`, then the same.
// Interrogate: nothing. Anything else: ERROR_CALL_NOT_IMPLEMENTED. Returns at
// once except for the time the pre-shutdown pass takes.
std::uint32_t handle_control(std::uint32_t control, StatusReports& reports, ShutdownSenderSlot& shutdown_sender,
                             const std::function<void()>& preshutdown_pass);

}  // namespace helper::service
