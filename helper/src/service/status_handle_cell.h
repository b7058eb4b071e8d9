#pragma once
// The service status handle, written once by the service body and read by the
// control handler and the run loop; reports that need it are skipped before.

#include <atomic>
#include <mutex>
#include <optional>

#include "os/service_control.h"

namespace helper::service {

class StatusHandleCell {
 public:
  // Fills the cell; false (and no change) when it was already filled.
  bool set(os::ServiceStatusHandle handle) {
    bool stored = false;
    std::call_once(once_, [&] {
      handle_ = handle;
      filled_.store(true, std::memory_order_release);
      stored = true;
    });
    return stored;
  }

  std::optional<os::ServiceStatusHandle> get() const {
    if (!filled_.load(std::memory_order_acquire)) return std::nullopt;
    return handle_;
  }

 private:
  std::once_flag once_;
  std::atomic<bool> filled_{false};
  os::ServiceStatusHandle handle_ = 0;
};

}  // namespace helper::service
