#pragma once

#include <cstdint>

namespace helper::os {

// GetCurrentProcessId.
std::uint32_t current_process_id();

}  // namespace helper::os
