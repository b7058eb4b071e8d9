/*
 * Lower-cases UTF-8 text with the invariant locale by way of UTF-16. The input comes back
 * unchanged when it is not valid UTF-8 or when the mapping fails.
 */
#include "os/text_case.h"

#include <windows.h>

#include "os/win32/wide_text.h"

namespace helper::os {

std::string to_lower_case(std::string_view utf8) {
  if (utf8.empty()) return {};
  // A size query with MB_ERR_INVALID_CHARS returns 0 on any invalid byte.
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0) ==
      0) {
    return std::string(utf8);
  }
  std::wstring wide = win32::to_wide(utf8);
  // The first call only asks for the output length in wide characters.
  int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                               nullptr, 0, nullptr, nullptr, 0);
  if (length <= 0) return std::string(utf8);
  std::wstring lower(static_cast<size_t>(length), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), lower.data(),
                  length, nullptr, nullptr, 0);
  return win32::to_utf8(lower);
}

}  // namespace helper::os
