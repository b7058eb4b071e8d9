/*
 * Computes the boot epoch from a start time and a pid, and caches this process's value on first
 * use.
 */
#include "core/boot_epoch.h"

#include "os/process_id.h"
#include "os/system.h"

namespace helper::core {

std::uint64_t boot_epoch_from(std::uint64_t filetime, std::uint32_t pid) {
  std::uint64_t nanos_since_1970 = 0;
  if (filetime >= os::kFiletimeUnixEpoch) nanos_since_1970 = (filetime - os::kFiletimeUnixEpoch) * 100;
  // The mask clears bit 63 and bits 0 and 1. For example, low bits 0b111 become 0b100.
  return (nanos_since_1970 ^ (static_cast<std::uint64_t>(pid) << 32)) & 0x7FFFFFFFFFFFFFFCULL;
}

std::uint64_t helper_boot_epoch() {
  static const std::uint64_t epoch =
      boot_epoch_from(os::real_system().clock.system_time_filetime(), os::current_process_id());
  return epoch;
}

}  // namespace helper::core
