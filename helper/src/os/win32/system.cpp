// The real Win32 implementations behind the OS interfaces.
#include "os/system.h"

#include <windows.h>

#include <thread>
#include <vector>

#include "os/thread_name.h"
#include "os/win32/file_system.h"
#include "os/win32/wide_text.h"

namespace helper::os {
namespace {

class Win32Environment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) override {
    std::wstring wide_name = win32::to_wide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      // Last error is cleared first, so an empty value can be told apart from a failure.
      DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        // Any zero result other than not-found is treated as an empty value.
        return std::string();
      }
      // When the buffer fits, the result is the length without the null; otherwise it is the size
      // needed with the null. A 300-character value returns 301, the buffer grows to 301, and the
      // retry returns 300.
      if (length < buffer.size()) return win32::to_utf8(std::wstring_view(buffer.data(), length));
      buffer.resize(length);
    }
  }
};

class Win32Clock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::steady_clock::duration duration) override { std::this_thread::sleep_for(duration); }
  std::uint64_t system_time_filetime() override {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    // System time in UTC, as 100-nanosecond intervals since 1601, joined from the two halves.
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  }
};

}  // namespace

System& real_system() {
  static win32::Win32FileSystem files;
  static Win32Environment environment;
  static Win32Clock clock;
  // All four are built on the first call; system refers to the others, which are statics too, so
  // they live as long as it does.
  static System system{files, environment, clock, real_processes(), real_locked_files()};
  return system;
}

void set_current_thread_name(std::string_view name) {
  // Looked up at run time: older mingw headers lack the declaration, and
  // Windows before 10 1607 lacks the function.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  // Where the function is missing, the thread simply keeps no name.
  if (set_description != nullptr) set_description(::GetCurrentThread(), win32::to_wide(name).c_str());
}

}  // namespace helper::os
