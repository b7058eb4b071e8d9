#pragma once
// The calling thread's last Win32 error as a value.

#include <windows.h>

#include "os/error.h"

namespace helper::os::win32 {

inline Error last_error() { return make_error(::GetLastError()); }

}  // namespace helper::os::win32
