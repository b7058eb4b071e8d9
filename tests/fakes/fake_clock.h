/*
 * A test clock whose steady time and system time stand still until advance() or sleep_for() moves
 * them, so sleeps return at once and move both readings by the same amount.
 */
#pragma once
// A clock that only moves when told to (or when someone sleeps on it).

#include <atomic>
#include <chrono>
#include <mutex>

#include "os/clock.h"

namespace helper::testing {

class FakeClock final : public os::Clock {
 public:
  // 2026-03-01T07:05:09.042Z
  static constexpr std::uint64_t kDefaultFiletime = 134168223090420000ULL;

  std::chrono::steady_clock::time_point steady_now() override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  void sleep_for(std::chrono::steady_clock::duration duration) override { advance(duration); }
  std::uint64_t system_time_filetime() override { return filetime_.load(); }

  void advance(std::chrono::steady_clock::duration duration) {
    std::lock_guard lock(mutex_);
    steady_ += duration;
    // System time counts 100-nanosecond ticks, so the duration is cut to whole ticks: advancing 1
    // s adds 10,000,000, and 250 ns adds 2.
    filetime_ +=
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count() / 100);
  }
  void set_system_time(std::uint64_t filetime) { filetime_ = filetime; }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point steady_{std::chrono::hours(1000)};
  std::atomic<std::uint64_t> filetime_{kDefaultFiletime};
};

}  // namespace helper::testing
