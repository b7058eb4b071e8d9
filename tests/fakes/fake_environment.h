/*
 * An environment-variable store kept in a map under a mutex, where get reports a name that was
 * never set, or was cleared, as absent.
 */
#pragma once

#include <map>
#include <mutex>

#include "os/environment.h"

namespace helper::testing {

class FakeEnvironment final : public os::Environment {
 public:
  std::optional<std::string> get(const std::string& name) override {
    std::lock_guard lock(mutex_);
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  // Passing nullopt deletes the name rather than storing an empty value.
  void set(const std::string& name, std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    if (value) {
      values_[name] = *value;
    } else {
      values_.erase(name);
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace helper::testing
