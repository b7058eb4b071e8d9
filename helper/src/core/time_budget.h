#pragma once
// Budgets and deadlines on the injected steady clock.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "os/clock.h"

namespace helper::core {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// The time until `deadline`, 0 once it has passed.
inline Duration time_left(os::Clock& clock, TimePoint deadline) {
  return std::max(Duration::zero(), deadline - clock.steady_now());
}

// Whole milliseconds for a Win32 wait, never the value that means "forever".
inline std::uint32_t wait_milliseconds(Duration duration) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, 0xFFFFFFFE));
}

inline Duration clamp_budget(Duration budget, Duration at_least, Duration at_most) {
  return std::clamp(budget, at_least, at_most);
}

}  // namespace helper::core
