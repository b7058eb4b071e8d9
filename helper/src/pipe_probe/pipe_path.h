#pragma once
// The pipe path of one probe run and the check made before it is used.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace helper::pipe_probe {

// \\.\pipe\VantorelPipeProbe_<pid>_<run>
std::string probe_pipe_path(std::uint32_t process_id, std::uint64_t run);

// Longer than eight characters, "\\" then a server part then "\pipe\"; no NUL.
// The failure's own text otherwise.
Expected<void, std::string> check_pipe_path(std::string_view path);

}  // namespace helper::pipe_probe
