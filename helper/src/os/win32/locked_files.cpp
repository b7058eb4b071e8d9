/*
 * Opens files for reading so that nobody can change, rename or delete them meanwhile, and reports
 * the final path a file or handle resolves to. Both a locked file's final_path and final_path_of
 * go through final_path_of_handle. That function asks the system for the normalised drive-letter
 * path and converts it to UTF-8 only after checking it is valid UTF-16.
 */
#include "os/locked_files.h"

#include <windows.h>

#include <vector>

#include "os/win32/last_error.h"
#include "os/win32/unique_handle.h"
#include "os/win32/utf16.h"
#include "os/win32/wide_text.h"

namespace helper::os {
namespace {

using win32::last_error;

using win32::unique_handle;

Result<std::string> final_path_of_handle(HANDLE file) {
  std::vector<wchar_t> buffer(MAX_PATH);
  // The call returns the path length when it fits, and the size needed, terminator included, when
  // it does not. A 300-character path first returns 301 into 260 slots, the buffer grows to 301,
  // and the retry returns 300.
  for (;;) {
    DWORD length = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return unexpected(last_error());
    if (length < buffer.size()) {
      std::wstring_view path(buffer.data(), length);
      if (!win32::is_valid_utf16(path)) return unexpected(make_error(ERROR_NO_UNICODE_TRANSLATION));
      return win32::to_utf8(path);
    }
    buffer.resize(length);
  }
}

class Win32LockedFile final : public LockedFile {
 public:
  explicit Win32LockedFile(unique_handle file) : file_(std::move(file)) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    // ReadFile takes a DWORD count, so one call reads at most 256 MiB; fewer bytes than asked is
    // normal, and 0 means end of file.
    DWORD wanted = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!::ReadFile(file_.get(), buffer, wanted, &got, nullptr)) return unexpected(last_error());
    return static_cast<std::size_t>(got);
  }

  Result<std::string> final_path() override { return final_path_of_handle(file_.get()); }

 private:
  unique_handle file_;
};

class Win32LockedFiles final : public LockedFiles {
 public:
  Result<std::unique_ptr<LockedFile>> open_locked(const std::string& path) override {
    // No FILE_SHARE_WRITE or FILE_SHARE_DELETE: while this handle is open the
    // file cannot be written, replaced, renamed or deleted, and the open fails
    // if someone already may do so.
    unique_handle file(::CreateFileW(win32::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return unexpected(last_error());
    return std::unique_ptr<LockedFile>(new Win32LockedFile(std::move(file)));
  }

  Result<std::string> final_path_of(const std::string& path) override {
    // Full sharing and only FILE_READ_ATTRIBUTES let this open a file others hold open; without
    // FILE_FLAG_OPEN_REPARSE_POINT links are followed, so the path returned is where they lead.
    unique_handle file(::CreateFileW(win32::to_wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return unexpected(last_error());
    return final_path_of_handle(file.get());
  }
};

}  // namespace

LockedFiles& real_locked_files() {
  static Win32LockedFiles files;
  return files;
}

}  // namespace helper::os
