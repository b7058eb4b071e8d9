#pragma once
// Opening a name in a folder others can write to: the name itself, never what
// a link there points to, and only when it is a plain file.

#include <windows.h>

#include <string>

#include "os/win32/unique_handle.h"
#include "os/win32/wide_text.h"

namespace helper::os::win32 {

inline constexpr DWORD kNotPlainFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

inline unique_handle open_no_follow(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return unique_handle(::CreateFileW(to_wide(path).c_str(), access, share, nullptr, disposition,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// What the open handle is, not what the name was a moment ago.
inline bool handle_is_plain_file(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & kNotPlainFile) == 0;
}

}  // namespace helper::os::win32
