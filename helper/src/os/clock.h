#pragma once
// Time as the logic sees it; injected so that tests run long waits instantly.

#include <chrono>
#include <cstdint>

namespace helper::os {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual void sleep_for(std::chrono::steady_clock::duration duration) = 0;
  // Precise system time in 100 ns units since 1601-01-01 UTC (FILETIME).
  virtual std::uint64_t system_time_filetime() = 0;
};

}  // namespace helper::os
