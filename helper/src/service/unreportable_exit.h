#pragma once
// The way out when a failure can no longer be reported to the service
// control manager: end the process so that the executable is not held open.

#include <string_view>

#include "service/run_loop.h"

namespace helper::service {

inline constexpr std::string_view kUnreportablePrefix = "[scm] unreportable failure, terminating to release the EXE: ";

// Writes the prefix and `message` through `scm_log` (which waits for the disk
// a bounded time), then exits with code 1. No status is reported.
[[noreturn]] void unreportable_failure_exit(std::string_view message, const LogLine& scm_log);

}  // namespace helper::service
