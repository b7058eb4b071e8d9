#pragma once
// The users' registry hives (HKEY_USERS), as the watchdog reads and writes them.

#include <cstdint>
#include <memory>
#include <string>

#include "os/error.h"

namespace helper::os {

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegMultiSz = 7;

// A value as stored: its type and its raw bytes (UTF-16LE for the string types).
struct RegistryValue {
  std::uint32_t type = 0;
  std::string bytes;
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // RegQueryValueExW; ERROR_FILE_NOT_FOUND (2) when the value does not exist.
  virtual Result<RegistryValue> query_value(const std::string& name) = 0;
  // RegSetValueExW of a 4-byte REG_DWORD.
  virtual Result<void> set_dword(const std::string& name, std::uint32_t value) = 0;
};

enum class RegistryAccess { QueryValue, SetValue };

class Registry {
 public:
  virtual ~Registry() = default;
  // RegOpenKeyExW under HKEY_USERS with KEY_QUERY_VALUE or KEY_SET_VALUE.
  virtual Result<std::unique_ptr<RegistryKey>> open_users_key(const std::string& subkey, RegistryAccess access) = 0;
};

Registry& real_registry();

}  // namespace helper::os
