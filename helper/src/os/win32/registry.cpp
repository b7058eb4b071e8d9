/*
 * Opens keys under HKEY_USERS with either query or set access. Values are read and written through
 * the returned key object, which closes its key when destroyed. Reads size their buffer by asking
 * the registry and retrying, because a value can change between calls.
 */
#include "os/registry.h"

#include <windows.h>

#include "os/win32/wide_text.h"

namespace helper::os {
namespace {

class Win32RegistryKey final : public RegistryKey {
 public:
  // Takes ownership of key and closes it in the destructor.
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override { ::RegCloseKey(key_); }
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

  Result<RegistryValue> query_value(const std::string& name) override {
    const std::wstring wide_name = win32::to_wide(name);
    RegistryValue value;
    DWORD size = 0;
    // At most 8 rounds of size query and read, since the value can grow between them.
    for (int attempt = 0; attempt < 8; ++attempt) {
      DWORD type = 0;
      size = static_cast<DWORD>(value.bytes.size());
      LSTATUS status =
          ::RegQueryValueExW(key_, wide_name.c_str(), nullptr, &type,
                             value.bytes.empty() ? nullptr : reinterpret_cast<BYTE*>(value.bytes.data()), &size);
      // Success with an empty buffer counts only for a zero-length value. For a REG_DWORD the
      // first pass reports size 4, the buffer becomes 4 bytes, and the second pass fills it.
      if (status == ERROR_SUCCESS && (!value.bytes.empty() || size == 0)) {
        value.type = type;
        value.bytes.resize(size);
        return value;
      }
      if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
        return unexpected(make_error(static_cast<std::uint32_t>(status)));
      }
      // Settings values are small; a value that keeps growing is not one of them.
      if (size > 1024 * 1024) return unexpected(make_error(ERROR_MORE_DATA));
      // Sized to the last reported size; ERROR_MORE_DATA means the value grew in between, so the
      // loop reads again.
      value.bytes.assign(size, '\0');
    }
    return unexpected(make_error(ERROR_MORE_DATA));
  }

  Result<void> set_dword(const std::string& name, std::uint32_t value) override {
    const DWORD data = value;
    LSTATUS status = ::RegSetValueExW(key_, win32::to_wide(name).c_str(), 0, REG_DWORD,
                                      reinterpret_cast<const BYTE*>(&data), sizeof data);
    if (status != ERROR_SUCCESS) return unexpected(make_error(static_cast<std::uint32_t>(status)));
    return {};
  }

 private:
  HKEY key_;
};

class Win32Registry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> open_users_key(const std::string& subkey, RegistryAccess access) override {
    HKEY key = nullptr;
    // Every access other than SetValue opens the key read-only.
    const REGSAM rights = access == RegistryAccess::SetValue ? KEY_SET_VALUE : KEY_QUERY_VALUE;
    // subkey is a path relative to HKEY_USERS.
    LSTATUS status = ::RegOpenKeyExW(HKEY_USERS, win32::to_wide(subkey).c_str(), 0, rights, &key);
    if (status != ERROR_SUCCESS) return unexpected(make_error(static_cast<std::uint32_t>(status)));
    return std::unique_ptr<RegistryKey>(std::make_unique<Win32RegistryKey>(key));
  }
};

}  // namespace

Registry& real_registry() {
  static Win32Registry registry;
  return registry;
}

}  // namespace helper::os
