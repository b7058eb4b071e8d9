#pragma once
// Where the service body leaves the shutdown sender for the control handler.

#include <mutex>
#include <optional>

#include "http/shutdown_signal.h"

namespace helper::service {

class ShutdownSenderSlot {
 public:
  // Replaces (and so drops) any sender already there.
  void put(http::ShutdownSender sender) {
    std::optional<http::ShutdownSender> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(sender_, std::move(sender));
    }
  }

  // Takes the sender out and fires it; false when the slot was empty.
  bool fire() {
    std::optional<http::ShutdownSender> sender;
    {
      std::lock_guard lock(mutex_);
      sender = std::exchange(sender_, std::nullopt);
    }
    if (!sender) return false;
    std::move(*sender).fire();
    return true;
  }

 private:
  std::mutex mutex_;
  std::optional<http::ShutdownSender> sender_;
};

}  // namespace helper::service
