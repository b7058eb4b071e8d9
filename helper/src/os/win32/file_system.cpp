#include "os/win32/file_system.h"

#include <windows.h>

#include "os/win32/last_error.h"
#include "os/win32/unique_handle.h"
#include "os/win32/wide_text.h"

namespace helper::os::win32 {
namespace {

class Win32AppendFile final : public AppendFile {
 public:
  explicit Win32AppendFile(unique_handle handle) : handle_(std::move(handle)) {}

  Result<std::uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_.get(), &size)) return unexpected(last_error());
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  Result<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!::WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr)) return unexpected(last_error());
      bytes.remove_prefix(written);
    }
    return {};
  }

 private:
  unique_handle handle_;
};

}  // namespace

Result<void> Win32FileSystem::create_directories(const std::string& path) {
  std::wstring wide = to_wide(path);
  if (wide.empty()) return unexpected(make_error(ERROR_PATH_NOT_FOUND));
  // Parents first; failures there show up as the last step's failure.
  for (size_t i = 1; i < wide.size(); ++i) {
    if (wide[i] == L'\\' || wide[i] == L'/') ::CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return unexpected(last_error());
  }
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return unexpected(last_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return unexpected(make_error(ERROR_ALREADY_EXISTS));
  return {};
}

Result<std::unique_ptr<AppendFile>> Win32FileSystem::open_append_shared(const std::string& path) {
  unique_handle handle(::CreateFileW(to_wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return unexpected(last_error());
  return std::unique_ptr<AppendFile>(new Win32AppendFile(std::move(handle)));
}

Result<void> Win32FileSystem::remove_file(const std::string& path) {
  if (!::DeleteFileW(to_wide(path).c_str())) return unexpected(last_error());
  return {};
}

Result<void> Win32FileSystem::rename_file(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), 0)) return unexpected(last_error());
  return {};
}

bool Win32FileSystem::file_exists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace helper::os::win32
