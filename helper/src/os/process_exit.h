#pragma once

#include <cstdint>

namespace helper::os {

// Flushes the C streams and ends the process at once with `code` (ExitProcess),
// without running destructors that other threads may still depend on.
[[noreturn]] void exit_process(std::uint32_t code);

}  // namespace helper::os
