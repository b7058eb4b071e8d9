/*
 * Returns the Windows identifier of the running process.
 */
#include "os/process_id.h"

#include <windows.h>

namespace helper::os {

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace helper::os
