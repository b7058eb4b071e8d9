/*
 * Reports this process's POSIX id as the unsigned 32-bit id the helper uses.
 */
#include "os/process_id.h"

#include <unistd.h>

namespace helper::os {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace helper::os
