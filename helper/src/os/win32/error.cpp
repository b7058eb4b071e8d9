/*
 * Turns a Win32 error code into readable UTF-8 text from the system message table, always ending
 * in the code itself.
 */
#include "os/error.h"

#include <windows.h>

#include "os/win32/wide_text.h"

namespace helper::os {

std::string describe_error(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length != 0 && buffer != nullptr) {
    std::wstring_view text(buffer, length);
    // System messages end in ".\r\n"; the caller adds its own punctuation.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
      text.remove_suffix(1);
    }
    message = win32::to_utf8(text);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (message.empty()) message = "Unknown error";
  // A code whose system text ends in \r\n yields that text trimmed plus " (os error 5)" for code
  // 5, and a code without a message yields "Unknown error (os error 5)".
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace helper::os
