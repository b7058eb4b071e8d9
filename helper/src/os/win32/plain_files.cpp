/*
 * Carries out the plain-file operations on Windows. It opens each name without following reparse
 * points, then checks what the open handle really is, so a link, folder or device found under the
 * name is reported or refused, never used. Each operation opens its own handle, and that handle
 * closes on return. real_plain_files hands out one shared instance.
 */
#include "os/plain_files.h"

#include <windows.h>

#include "os/win32/last_error.h"
#include "os/win32/no_follow.h"
#include "os/win32/unique_handle.h"
#include "os/win32/wide_text.h"

namespace helper::os {
namespace {

using win32::handle_is_plain_file;
constexpr DWORD kNotPlain = win32::kNotPlainFile;

win32::unique_handle open_no_follow(const std::string& path, DWORD access, DWORD share) {
  return win32::open_no_follow(path, access, share, OPEN_EXISTING);
}

bool attributes_say_plain(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotPlain) == 0;
}

class Win32PlainFiles final : public PlainFiles {
 public:
  Result<ExclusiveOpen> open_exclusive_and_close(const std::string& path) override {
    // The check by name is only a first filter: the name can change before the open, so the handle
    // is checked again below.
    if (!attributes_say_plain(path)) return ExclusiveOpen::NotPlainFile;
    // Share mode 0 makes the open fail while any other handle to the file is open, and blocks new
    // opens until this handle closes.
    win32::unique_handle file = open_no_follow(path, GENERIC_READ | GENERIC_WRITE, 0);
    if (!file) return unexpected(win32::last_error());
    if (!handle_is_plain_file(file.get())) return ExclusiveOpen::NotPlainFile;
    // The handle closes when file leaves scope, so Opened only says that an exclusive open
    // succeeded at that moment.
    return ExclusiveOpen::Opened;
  }

  Result<std::optional<std::string>> read_plain_file(const std::string& path, std::size_t max_bytes) override {
    win32::unique_handle file =
        open_no_follow(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!file) {
      const DWORD code = ::GetLastError();
      // A missing file or folder is an empty optional, not an error.
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
      // A folder cannot be opened this way (access denied): it is no plain file.
      const DWORD attributes = ::GetFileAttributesW(win32::to_wide(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotPlain) != 0) return std::optional<std::string>();
      return unexpected(make_error(code));
    }
    // A link, folder or device that opened anyway gives the same empty optional as a missing file.
    if (!handle_is_plain_file(file.get())) return std::optional<std::string>();
    std::string content;
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return unexpected(win32::last_error());
      if (got == 0) break;
      content.append(buffer, got);
      // Checked after each append, so any overrun gives an empty optional. For example, with
      // max_bytes 5000 and a 6000-byte file, reads of 4096 and 1904 bytes bring the size to 6000.
      if (content.size() > max_bytes) return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(content));
  }

  Result<void> delete_plain_file(const std::string& path) override {
    win32::unique_handle file =
        open_no_follow(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!file) return unexpected(win32::last_error());
    // Anything but a plain file is refused as access denied and left in place.
    if (!handle_is_plain_file(file.get())) return unexpected(make_error(ERROR_ACCESS_DENIED));
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    // Deleting through the handle marks the very file that was checked; Windows removes it once
    // the last handle to it closes.
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
      return unexpected(win32::last_error());
    }
    return {};
  }
};

}  // namespace

PlainFiles& real_plain_files() {
  static Win32PlainFiles files;
  return files;
}

}  // namespace helper::os
