#pragma once
// What the native stand-ins share: Windows-style paths on a POSIX file system,
// and errno values as the Win32 errors the logic tests for.

#include <string>

#include "os/error.h"

namespace helper::os::native {

// Backslashes become slashes; nothing else changes.
std::string to_native_path(std::string path);

// The Win32 error closest to `error_number`; 1 for anything unmapped.
Error errno_error(int error_number);

}  // namespace helper::os::native
