/*
 * A console user whose session SID is whatever the test last set, with empty meaning no user;
 * reads and sets share one mutex, so threads can race them.
 */
#pragma once

#include <mutex>

#include "os/console_user.h"

namespace helper::testing {

class FakeConsoleUser final : public os::ConsoleUser {
 public:
  std::optional<std::string> console_user_sid() override {
    std::lock_guard lock(mutex_);
    return sid_;
  }
  void set(std::optional<std::string> sid) {
    std::lock_guard lock(mutex_);
    sid_ = std::move(sid);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> sid_;
};

}  // namespace helper::testing
