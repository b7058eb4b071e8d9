#pragma once
// Where the desktop application keeps its marker and lock files.

#include <optional>
#include <string>

#include "os/environment.h"

namespace helper::watchdog {

// %ProgramData%\Vantorel\proxy_owner.json; nothing when ProgramData is unset or empty.
std::optional<std::string> marker_path(os::Environment& environment);

// %ProgramData%\Vantorel\sessions\<sid>\app_alive.lock; nothing as above.
std::optional<std::string> lock_file_path(os::Environment& environment, const std::string& sid);

}  // namespace helper::watchdog
