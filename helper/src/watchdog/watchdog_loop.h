#pragma once
// When passes run: 60 s after start, then 30 s after the end of each pass.

#include <chrono>
#include <functional>

#include "watchdog/watchdog.h"

namespace helper::watchdog {

inline constexpr std::chrono::seconds kInitialDelay{60};
inline constexpr std::chrono::seconds kPassPeriod{30};

// Runs tasks later; the product's is the service runtime's timers, whose
// shutdown drops whatever still waits.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void after(std::chrono::steady_clock::duration delay, std::function<void()> task) = 0;
};

// Starts the loop; it lives as long as the scheduler runs its tasks. Both
// references must outlive that.
void start_watchdog_loop(Watchdog& watchdog, Scheduler& scheduler);

}  // namespace helper::watchdog
