/*
 * Implements the in-memory registry. keys_ maps a key path to its named values, and each
 * FakeRegistryKey returned by open_users_key() reads and writes that map under its parent's mutex,
 * so the test's setters and the code under test share one store. Opening first waits out any hang,
 * then applies the scripted per-access failure, then requires the key to exist.
 */
#include "fakes/fake_registry.h"

namespace helper::testing {

class FakeRegistryKey final : public os::RegistryKey {
 public:
  FakeRegistryKey(FakeRegistry& registry, std::string key) : registry_(registry), key_(std::move(key)) {}

  os::Result<os::RegistryValue> query_value(const std::string& name) override {
    std::lock_guard lock(registry_.mutex_);
    auto& values = registry_.keys_[key_];
    auto found = values.find(name);
    if (found == values.end()) return unexpected(os::make_error(os::kErrorFileNotFound));
    return found->second;
  }
  os::Result<void> set_dword(const std::string& name, std::uint32_t value) override {
    std::lock_guard lock(registry_.mutex_);
    // A scripted write failure leaves both the stored value and the writes() count unchanged.
    if (registry_.write_error_ != 0) return unexpected(os::make_error(registry_.write_error_));
    std::string bytes(4, '\0');
    // Little-endian, as REG_DWORD is stored: 0x01020304 becomes the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    registry_.keys_[key_][name] = os::RegistryValue{os::kRegDword, bytes};
    ++registry_.writes_;
    return {};
  }

 private:
  FakeRegistry& registry_;
  std::string key_;
};

os::Result<std::unique_ptr<os::RegistryKey>> FakeRegistry::open_users_key(const std::string& subkey,
                                                                          os::RegistryAccess access) {
  std::unique_lock lock(mutex_);
  // Waits with the lock released until release_hang(); the scripted failures and the key's
  // existence are checked only after that.
  released_.wait(lock, [&] { return !hanging_; });
  // Failures are keyed by the exact access value requested, so failing one access value leaves
  // opens that ask for another one working.
  if (auto failure = open_errors_.find(access); failure != open_errors_.end()) {
    return unexpected(os::make_error(failure->second));
  }
  // A key counts as present once set_value() or remove_value() has touched it, even if no values
  // are left in it.
  if (keys_.find(subkey) == keys_.end()) return unexpected(os::make_error(os::kErrorFileNotFound));
  return std::unique_ptr<os::RegistryKey>(std::make_unique<FakeRegistryKey>(*this, subkey));
}

void FakeRegistry::set_value(const std::string& key, const std::string& name, std::uint32_t type, std::string bytes) {
  std::lock_guard lock(mutex_);
  keys_[key][name] = os::RegistryValue{type, std::move(bytes)};
}

void FakeRegistry::set_dword(const std::string& key, const std::string& name, std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  set_value(key, name, os::kRegDword, bytes);
}

void FakeRegistry::set_string(const std::string& key, const std::string& name, const std::u16string& text,
                              std::uint32_t type) {
  std::string bytes;
  // The terminator is appended before encoding, and each UTF-16 unit goes low byte first, so u"A"
  // becomes 41 00 00 00.
  for (char16_t unit : text + u'\0') {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  set_value(key, name, type, bytes);
}

void FakeRegistry::remove_value(const std::string& key, const std::string& name) {
  std::lock_guard lock(mutex_);
  keys_[key].erase(name);
}

std::optional<os::RegistryValue> FakeRegistry::value(const std::string& key, const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found_key = keys_.find(key);
  if (found_key == keys_.end()) return std::nullopt;
  auto found = found_key->second.find(name);
  if (found == found_key->second.end()) return std::nullopt;
  return found->second;
}

void FakeRegistry::fail_open(os::RegistryAccess access, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  open_errors_[access] = code;
}

void FakeRegistry::fail_write(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  write_error_ = code;
}

void FakeRegistry::hang() {
  std::lock_guard lock(mutex_);
  hanging_ = true;
}

void FakeRegistry::release_hang() {
  std::lock_guard lock(mutex_);
  hanging_ = false;
  released_.notify_all();
}

int FakeRegistry::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace helper::testing
