#pragma once
// The last 100 hub log lines, served by GET /logs.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace helper::log {

class LogRing {
 public:
  static constexpr std::size_t kCapacity = 100;

  // Keeps `message` followed by LF, dropping the oldest entry when full.
  void push(std::string_view message);

  // All entries, oldest first, each ending in LF.
  std::vector<std::string> snapshot() const;

  // Runs `visit` on the entries while the ring is locked, so that a reply can be
  // built from one consistent view.
  template <class Visitor>
  auto visit(Visitor&& visit) const {
    std::lock_guard lock(mutex_);
    return visit(static_cast<const std::deque<std::string>&>(entries_));
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> entries_;
};

// The process-wide ring.
LogRing& log_ring();

}  // namespace helper::log
