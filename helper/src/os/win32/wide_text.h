#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary.

#include <string>
#include <string_view>

namespace helper::os::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace helper::os::win32
