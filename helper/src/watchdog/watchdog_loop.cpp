/*
 * Chains watchdog passes as scheduler tasks. Each task runs begin_pass, may schedule confirm_pass
 * after kConfirmationWait, and only then schedules the next periodic pass. So passes never
 * overlap, and the period counts from the end of each one. Every step runs inside guarded, which
 * logs any exception and returns a default.
 */
#include "watchdog/watchdog_loop.h"

#include <exception>

#include "watchdog/watchdog_pass.h"

namespace helper::watchdog {
namespace {

void schedule_pass(Watchdog& watchdog, Scheduler& scheduler, std::chrono::steady_clock::duration delay,
                   WatchdogTrigger trigger);

// A failure inside a pass (memory, a throwing fake) never ends the loop.
template <class Step>
auto guarded(Watchdog& watchdog, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& error) {
    watchdog_log(watchdog, std::string("pass failed: ") + error.what());
  } catch (...) {
    watchdog_log(watchdog, "pass failed");
  }
  // Value-initialised PassStep is Done, its first enumerator, so a throwing begin_pass ends the
  // pass without confirmation.
  return decltype(step())();
}

void schedule_pass(Watchdog& watchdog, Scheduler& scheduler, std::chrono::steady_clock::duration delay,
                   WatchdogTrigger trigger) {
  scheduler.after(delay, [&watchdog, &scheduler, trigger] {
    const PassStep step = guarded(watchdog, [&] { return begin_pass(watchdog, trigger); });
    if (step == PassStep::AwaitConfirmation) {
      // The confirmation reuses the pass's original trigger. Only the next pass is Periodic.
      scheduler.after(kConfirmationWait, [&watchdog, &scheduler, trigger] {
        guarded(watchdog, [&] { confirm_pass(watchdog, trigger); });
        schedule_pass(watchdog, scheduler, kPassPeriod, WatchdogTrigger::Periodic);
      });
      return;
    }
    schedule_pass(watchdog, scheduler, kPassPeriod, WatchdogTrigger::Periodic);
  });
}

}  // namespace

void start_watchdog_loop(Watchdog& watchdog, Scheduler& scheduler) {
  schedule_pass(watchdog, scheduler, kInitialDelay, WatchdogTrigger::Startup);
}

}  // namespace helper::watchdog
