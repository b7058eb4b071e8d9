/*
 * Keeps at most kCapacity lines in a deque under a mutex; push appends the LF before locking, so
 * the locked section is just a pop and a push.
 */
#include "log/log_ring.h"

namespace helper::log {

void LogRing::push(std::string_view message) {
  std::string entry;
  entry.reserve(message.size() + 1);
  entry.append(message).push_back('\n');
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::vector<std::string> LogRing::snapshot() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

LogRing& log_ring() {
  static LogRing* ring = new LogRing();  // lives until the process ends
  return *ring;
}

}  // namespace helper::log
