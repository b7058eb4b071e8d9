/*
 * Declares the in-memory HKEY_USERS registry double. Tests seed values, script open failures per
 * access value and write failures, and can make opening block. All state sits under one mutex,
 * with a condition variable that wakes blocked opens.
 */
#pragma once
// Registry keys in memory under HKEY_USERS; opening can fail or hang.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "os/registry.h"

namespace helper::testing {

class FakeRegistry final : public os::Registry {
 public:
  os::Result<std::unique_ptr<os::RegistryKey>> open_users_key(const std::string& subkey,
                                                              os::RegistryAccess access) override;

  // --- scripting
  void set_value(const std::string& key, const std::string& name, std::uint32_t type, std::string bytes);
  void set_dword(const std::string& key, const std::string& name, std::uint32_t value);
  // UTF-16LE with its terminating NUL, as the system stores REG_SZ.
  void set_string(const std::string& key, const std::string& name, const std::u16string& text,
                  std::uint32_t type = os::kRegSz);
  void remove_value(const std::string& key, const std::string& name);
  std::optional<os::RegistryValue> value(const std::string& key, const std::string& name) const;
  void fail_open(os::RegistryAccess access, std::uint32_t code);
  void fail_write(std::uint32_t code);
  // Opening blocks until release_hang().
  void hang();
  void release_hang();
  int writes() const;

 private:
  friend class FakeRegistryKey;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  // Read by open_users_key() under mutex_; only release_hang() clears it, and it notifies
  // released_ when it does.
  bool hanging_ = false;
  std::map<std::string, std::map<std::string, os::RegistryValue>> keys_;
  std::map<os::RegistryAccess, std::uint32_t> open_errors_;
  std::uint32_t write_error_ = 0;
  // Counts only successful set_dword() calls made through opened keys; the test's own setters
  // leave it unchanged.
  int writes_ = 0;
};

}  // namespace helper::testing
