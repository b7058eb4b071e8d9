// Watchdog passes: their log lines, the clean-up, the schedule on an injected
// clock, and the shutdown pass with its limit.
#include <gmock/gmock.h>

#include <future>
#include <map>

#include "service/shutdown_pass.h"
#include "watchdog/watchdog_loop.h"
#include "watchdog/watchdog_pass.h"
#include "watchdog_fixture.h"

namespace helper::watchdog::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs tasks when the fake clock reaches them.
class FakeScheduler final : public Scheduler {
 public:
  explicit FakeScheduler(helper::testing::FakeClock& clock) : clock_(clock) {}
  // Queues the task at the fake clock's time plus delay, and nothing runs until run_next.
  void after(std::chrono::steady_clock::duration delay, std::function<void()> task) override {
    tasks_.emplace(clock_.steady_now() + delay, std::move(task));
  }
  // Moves the clock to the next task and runs it; the task's due time.
  SteadyTime run_next() {
    // Needs at least one queued task. The multimap keeps tasks ordered by due time, and tasks with
    // equal times keep their insertion order.
    auto next = tasks_.begin();
    const SteadyTime due = next->first;
    auto task = std::move(next->second);
    // Erasing before running keeps waiting() counting only tasks still due, including any the task
    // queues.
    tasks_.erase(next);
    // The clock lands exactly on the due time before the task reads it.
    clock_.advance(due - clock_.steady_now());
    task();
    return due;
  }
  std::size_t waiting() const { return tasks_.size(); }

 private:
  helper::testing::FakeClock& clock_;
  std::multimap<SteadyTime, std::function<void()>> tasks_;
};

class WatchdogPassTest : public WatchdogTest {
 protected:
  // Runs both steps of a pass, moving the clock by the confirmation wait between them when the
  // first step asks for it.
  void run_pass(WatchdogTrigger trigger) {
    if (begin_pass(watchdog, trigger) == PassStep::AwaitConfirmation) {
      clock.advance(kConfirmationWait);
      confirm_pass(watchdog, trigger);
    }
  }
  // Any bytes other than four zeros count as enabled, whatever their length.
  bool proxy_enabled() { return registry.value(kKey, "ProxyEnable")->bytes != std::string(4, '\0'); }
};

// Observed at 0 s, the pass starts at 2 s and replaces the other user's pending record, so the
// wait ends 32000 ms after the observation. The clean-up writes a DWORD 0, notifies once, deletes
// the marker and clears the observation and pending record.
TEST_F(WatchdogPassTest, ALeftoverProxyIsConfirmedThenSwitchedOffAndEverythingTidied) {
  observe_alive_then_die();
  clock.advance(2s);
  watchdog.pending.confirm_or_replace(kOtherSid, "x", clock.steady_now(), 30s);
  run_pass(WatchdogTrigger::Periodic);
  EXPECT_THAT(log.take(), ElementsAre("[watchdog] pending(Periodic): residue suspected, awaiting 30s confirmation",
                                      "[watchdog] cleaned ProxyEnable=0 (after-confirmation): observed alive 32000ms "
                                      "ago pid=4242"));
  EXPECT_FALSE(proxy_enabled());
  EXPECT_EQ(registry.value(kKey, "ProxyEnable")->type, os::kRegDword);
  EXPECT_TRUE(registry.value(kKey, "ProxyServer")) << "ProxyServer stays";
  EXPECT_EQ(notifier.notifications, 1);
  EXPECT_FALSE(files.exists(kMarkerPath));
  EXPECT_FALSE(watchdog.observations.look_up(kSid));
  EXPECT_FALSE(watchdog.pending.peek());
  EXPECT_TRUE(files.exists(kLockPath)) << "the lock file is never deleted";
}

// The GUI returning during the wait makes the confirming step record it alive again and leave the
// proxy on.
TEST_F(WatchdogPassTest, ResidueThatGoesAwayDuringTheWaitEndsThePassQuietly) {
  observe_alive_then_die();
  EXPECT_EQ(begin_pass(watchdog, WatchdogTrigger::Startup), PassStep::AwaitConfirmation);
  files.hold(kLockPath);  // the application came back
  clock.advance(kConfirmationWait);
  confirm_pass(watchdog, WatchdogTrigger::Startup);
  EXPECT_THAT(log.take(),
              ElementsAre("[watchdog] pending(Startup): residue suspected, awaiting 30s confirmation",
                          "[watchdog] observed alive: sid=S-1-5-21-1-2-3-1001 pid=4242 proxy=127.0.0.1:7890"));
  EXPECT_TRUE(proxy_enabled());
}

// The no-console-user and ProxyEnable=0 bails log nothing. ProxyEnable=0 also forgets the user, so
// the Startup pass bails as stale and logs it. A failed lock probe is logged even with no
// observation, so the lock is probed before the observation is looked up.
TEST_F(WatchdogPassTest, OnlyTheQuietBailsAreQuiet) {
  console.set(std::nullopt);
  run_pass(WatchdogTrigger::Periodic);
  console.set(kSid);
  observe_alive_then_die();
  registry.set_dword(kKey, "ProxyEnable", 0);
  run_pass(WatchdogTrigger::Periodic);
  EXPECT_THAT(log.take(), IsEmpty());
  run_pass(WatchdogTrigger::Startup);
  files.fail(kLockPath, os::kErrorAccessDenied);
  run_pass(WatchdogTrigger::Periodic);
  EXPECT_THAT(log.take(), ElementsAre("[watchdog] bail(Startup): no-prior-observation-or-stale",
                                      "[watchdog] bail(Periodic): lock-probe-failed"));
}

// This marker has no pid, hence pid=?. A refused write, or a refused open for SetValue, logs a
// clean-up failure with the OS error code. The marker, observation and notification count stay as
// they were.
TEST_F(WatchdogPassTest, ARefusedWriteIsLoggedWithTheOsErrorAndKeepsTheState) {
  files.write(kMarkerPath, R"({"schema_version":2,"host":"127.0.0.1","port":7890,"proxy_server":"127.0.0.1:7890",)"
                           R"("set_at":"2026-03-01T06:00:00Z"})");
  observe_alive_then_die();
  registry.fail_write(os::kErrorAccessDenied);
  run_pass(WatchdogTrigger::Periodic);
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[watchdog] cleanup failed (after-confirmation) pid=?: ", 0), 0u) << lines[1];
  EXPECT_THAT(lines[1], ::testing::EndsWith(" (os error 5)"));
  EXPECT_TRUE(files.exists(kMarkerPath));
  EXPECT_TRUE(watchdog.observations.look_up(kSid));
  EXPECT_EQ(notifier.notifications, 0);

  registry.fail_write(0);
  registry.fail_open(os::RegistryAccess::SetValue, os::kErrorAccessDenied);
  run_pass(WatchdogTrigger::Periodic);
  EXPECT_THAT(log.take().back(), HasSubstr("cleanup failed (after-confirmation) pid=?: "));
}

// The first pass comes 60 s after start with the Startup trigger, and later passes are Periodic.
// At 90 s the residue is pending and at 120 s it is cleaned, 60000 ms after the observation. The
// next pass comes 30 s after that pass ends.
TEST_F(WatchdogPassTest, TheLoopWaitsAMinuteThenThirtySecondsAfterEachPass) {
  FakeScheduler scheduler(clock);
  const SteadyTime start = clock.steady_now();
  start_watchdog_loop(watchdog, scheduler);
  EXPECT_THAT(log.take(), IsEmpty());

  // The application is alive at the first pass and dies before the second.
  files.hold(kLockPath);
  EXPECT_EQ(scheduler.run_next() - start, 60s);
  EXPECT_THAT(log.take(), ElementsAre(HasSubstr("observed alive: "), "[watchdog] bail(Startup): gui-alive"));
  files.hold(kLockPath, false);
  EXPECT_EQ(scheduler.run_next() - start, 90s);
  EXPECT_THAT(log.take(), ElementsAre("[watchdog] pending(Periodic): residue suspected, awaiting 30s confirmation"));
  EXPECT_EQ(scheduler.run_next() - start, 120s);
  EXPECT_THAT(log.take(), ElementsAre("[watchdog] cleaned ProxyEnable=0 (after-confirmation): observed alive 60000ms "
                                      "ago pid=4242"));
  EXPECT_EQ(scheduler.run_next() - start, 150s) << "the period follows the end of the pass";
  EXPECT_THAT(log.take(), ElementsAre("[watchdog] bail(Periodic): no-prior-observation-or-stale"));
  // One queued task remains: the next pass.
  EXPECT_EQ(scheduler.waiting(), 1u);
}

// A log call that throws on the Startup pass's bail line must not stop the next pass being queued.
TEST_F(WatchdogPassTest, AFailingPassDoesNotEndTheLoop) {
  FakeScheduler scheduler(clock);
  start_watchdog_loop(watchdog, scheduler);
  watchdog.file_log = [](std::string_view line) {
    if (line.find("bail(") != std::string_view::npos) throw std::runtime_error("log broke");
  };
  scheduler.run_next();
  EXPECT_EQ(scheduler.waiting(), 1u);
}

// At shutdown a live GUI is recorded, then cleaned at once without a wait or port probe, so the
// age is 0 ms.
TEST_F(WatchdogPassTest, AtShutdownARunningApplicationIsRecordedAndItsProxySwitchedOffAtOnce) {
  files.hold(kLockPath);
  shutdown_watchdog_pass(watchdog);
  EXPECT_THAT(log.take(),
              ElementsAre("[watchdog] observed alive: sid=S-1-5-21-1-2-3-1001 pid=4242 proxy=127.0.0.1:7890",
                          "[watchdog] cleaned ProxyEnable=0 (direct): observed alive 0ms ago pid=4242"));
  EXPECT_FALSE(proxy_enabled());
  EXPECT_EQ(ports.probes(), 0);
}

// A marker with no fields gives nothing to record, so even a live GUI leaves no observation and
// the proxy stays on.
TEST_F(WatchdogPassTest, AtShutdownWithoutAnObservationNothingChanges) {
  files.write(kMarkerPath, "{}");
  files.hold(kLockPath);
  shutdown_watchdog_pass(watchdog);
  EXPECT_THAT(log.take(), ElementsAre("[watchdog] bail(Shutdown): no-prior-observation"));
  EXPECT_TRUE(proxy_enabled());
}

// The registry blocks, so run_shutdown_pass must return at its 300 ms limit while the pass still
// runs. The 30 s bound catches a wait on the pass itself.
TEST_F(WatchdogPassTest, TheShutdownPassIsAbandonedAtItsLimitWhenTheRegistryNeverAnswers) {
  observe_alive_then_die();
  registry.hang();
  std::promise<void> pass_ended;
  const auto started = std::chrono::steady_clock::now();
  service::run_shutdown_pass(
      [&] {
        shutdown_watchdog_pass(watchdog);
        pass_ended.set_value();
      },
      300ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 30s);
  // Let the abandoned pass finish before the fakes go away.
  registry.release_hang();
  pass_ended.get_future().wait();
  // Once unblocked, the abandoned pass still completes its clean-up.
  EXPECT_THAT(log.take(), ElementsAre(HasSubstr("cleaned ProxyEnable=0 (direct)")));
}

}  // namespace
}  // namespace helper::watchdog::testing
