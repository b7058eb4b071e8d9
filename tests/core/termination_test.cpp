// Bounded termination of a held process, the v1 stop, and the exit wait.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/termination.h"
#include "core_fixture.h"

namespace helper::core::testing {
namespace {

class TerminationTest : public CoreTest {
 protected:
  // A started core, not yet in the slot.
  CoreChild start_core() {
    // The third element is the core's argument, empty here.
    auto spawned = processes.spawn({"core.exe", "core.exe", ""});
    // The child gets no stderr pipe, so nothing is mirrored in these tests.
    return CoreChild{std::move(spawned->process), nullptr};
  }
  // Installs a fresh child in the slot and returns its pid, so a test can still reach its
  // FakeProcess after the child has been moved. The slot lock is released when this returns.
  std::uint32_t hold_core() {
    CoreChild child = start_core();
    std::uint32_t pid = child.process->id();
    LockedSlot locked = lock_core_slot(slot);
    install_core(locked, std::move(child), std::nullopt);
    return pid;
  }
};

// effectiveBudget is reported in whole milliseconds, truncated: 19999 us shows as 19. Below 20 ms
// nothing is tried and the terminal state is notObserved. An access-denied kill counts as accepted
// when the process can still be looked at. Any other kill error is reported, but the wait still
// runs to the budget.
TEST_F(TerminationTest, OutcomesOfABoundedTermination) {
  struct Case {
    const char* name;
    Duration budget;
    std::function<void(FakeProcess&)> script;
    const char* json;
    // The fake clock moves only when the code waits on it, so this is the time terminate_and_wait
    // spent waiting.
    Duration elapsed;  // on the fake clock
  } cases[] = {
      {"a budget below 20 ms does nothing", 19999us, nullptr,
       R"({"effectiveBudget":19,"killCall":{"kind":"notAttemptedBudget"},"terminal":{"kind":"notObserved"}})", 0ms},
      {"dies at once", 1500ms, nullptr,
       R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})", 0ms},
      {"dies 15 ms after the kill, seen then, not at the end of the 20 ms poll", 20ms,
       [](FakeProcess& p) { p.exit_delay = 15ms; },
       R"({"effectiveBudget":20,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})", 15ms},
      {"survives the kill", 300ms, [](FakeProcess& p) { p.survives_terminate = true; },
       R"({"effectiveBudget":300,"killCall":{"kind":"accepted"},"terminal":{"kind":"waitTimeout"}})", 300ms},
      {"access denied, but it can be looked at", 100ms,
       [](FakeProcess& p) {
         p.terminate_error = os::kErrorAccessDenied;
         p.survives_terminate = true;
       },
       R"({"effectiveBudget":100,"killCall":{"kind":"accepted"},"terminal":{"kind":"waitTimeout"}})", 100ms},
      {"access denied and no look", 100ms,
       [](FakeProcess& p) {
         p.terminate_error = os::kErrorAccessDenied;
         p.wait_error = os::kErrorInvalidParameter;
       },
       R"j({"effectiveBudget":100,"killCall":{"kind":"error","message":"Access is denied. (os error 5)","osCode":5},)j"
       R"j("terminal":{"kind":"tryWaitError","message":"The parameter is incorrect. (os error 87)","osCode":87}})j",
       0ms},
      {"another kill error", 100ms, [](FakeProcess& p) { p.terminate_error = 6; },
       R"j({"effectiveBudget":100,"killCall":{"kind":"error","message":"The handle is invalid. (os error 6)",)j"
       R"j("osCode":6},"terminal":{"kind":"waitTimeout"}})j",
       100ms},
      {"the exit code cannot be read", 100ms, [](FakeProcess& p) { p.exit_code_error = 6; },
       R"j({"effectiveBudget":100,"killCall":{"kind":"accepted"},)j"
       R"j("terminal":{"kind":"tryWaitError","message":"The handle is invalid. (os error 6)","osCode":6}})j",
       0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreChild child = start_core();
    FakeProcess& process = processes.process(child.process->id());
    // The script sets the fake's behaviour before the termination. A null script leaves a core
    // that dies at once on the kill.
    if (c.script) c.script(process);
    const TimePoint start = clock.steady_now();
    TerminationOutcome outcome = terminate_and_wait(context, *child.process, c.budget);
    EXPECT_EQ(nlohmann::json(outcome).dump(), c.json);
    // In the 15 ms case the elapsed time shows that the exit is seen when it happens. Reaching the
    // end of the 20 ms wait would give 20 ms.
    EXPECT_EQ(clock.steady_now() - start, c.elapsed);
    if (c.budget < 20ms) {
      EXPECT_EQ(process.terminate_calls, 0) << "nothing is done";
    }
  }
}

TEST_F(TerminationTest, AProcessThatHadAlreadyExitedIsAcceptedAndConfirmed) {
  CoreChild child = start_core();
  // The process has already exited before the kill. The outcome is the same as a core that dies at
  // once.
  processes.exit(child.process->id());
  TerminationOutcome outcome = terminate_and_wait(context, *child.process, 1500ms);
  EXPECT_EQ(nlohmann::json(outcome).dump(),
            R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})");
}

TEST_F(TerminationTest, TheChildLeavesTheSlotOnlyWithAConfirmedExit) {
  {
    LockedSlot locked = lock_core_slot(slot);
    // With no child in the slot, terminate_core_child returns an empty optional rather than an
    // outcome.
    EXPECT_FALSE(terminate_core_child(locked, 1500ms)) << "no child held";
  }
  std::uint32_t stubborn = hold_core();
  processes.process(stubborn).survives_terminate = true;
  {
    LockedSlot locked = lock_core_slot(slot);
    // An owner record is set so the end of the test can show that termination leaves it untouched.
    locked.owner_record() = OwnerRecord{"s", 1, 1, 1, {}};
    auto outcome = terminate_core_child(locked, 300ms);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->terminal.kind, TerminalState::Kind::WaitTimeout);
    // The core survived the kill (WaitTimeout), so the same child is put back in the slot.
    ASSERT_TRUE(locked.holds_child());
    EXPECT_EQ(locked.child()->process->id(), stubborn) << "put back unchanged";
    // A budget too small to try leaves it too.
    EXPECT_EQ(terminate_core_child(locked, 10ms)->kill_call.kind, KillCall::Kind::NotAttemptedBudget);
    EXPECT_TRUE(locked.holds_child());
  }
  // Now the kill works, so the exit is confirmed. The child leaves the slot and all of its fake
  // handles are closed.
  processes.process(stubborn).survives_terminate = false;
  LockedSlot locked = lock_core_slot(slot);
  auto outcome = terminate_core_child(locked, 300ms);
  EXPECT_TRUE(outcome->confirmed_exit());
  EXPECT_FALSE(locked.holds_child());
  EXPECT_EQ(processes.process(stubborn).open_handles, 0) << "handles closed";
  EXPECT_TRUE(locked.owner()) << "the owner record is the caller's business";
}

TEST_F(TerminationTest, V1StopClearsTheChildOnceItExits) {
  {
    LockedSlot locked = lock_core_slot(slot);
    // Stopping an empty slot counts as cleared and has no failure text.
    V1StopResult nothing = stop_and_clear_core_child(locked);
    EXPECT_TRUE(nothing.cleared);
    EXPECT_TRUE(nothing.failure_text.empty());
  }
  std::uint32_t slow = hold_core();
  // The 4 s exit delay is under the five-second wait of the v1 stop, so the child exits in time
  // and is cleared.
  processes.process(slow).exit_delay = 4s;
  LockedSlot locked = lock_core_slot(slot);
  V1StopResult stopped = stop_and_clear_core_child(locked);
  EXPECT_TRUE(stopped.cleared);
  EXPECT_FALSE(locked.holds_child());
  EXPECT_TRUE(processes.exited(slow));
  EXPECT_EQ(processes.process(slow).open_handles, 0);
}

TEST_F(TerminationTest, V1StopOfAnExitedChildIgnoresTheRefusedKill) {
  std::uint32_t dead = hold_core();
  processes.exit(dead);
  LockedSlot locked = lock_core_slot(slot);
  // The already-exited core refuses the kill, but the exit is confirmed, so the slot is still
  // cleared.
  EXPECT_TRUE(stop_and_clear_core_child(locked).cleared);
  EXPECT_FALSE(locked.holds_child());
}

TEST_F(TerminationTest, V1StopWaitsAtMostFiveSecondsAndKeepsACoreThatDoesNotExit) {
  std::uint32_t stubborn = hold_core();
  processes.process(stubborn).survives_terminate = true;
  LockedSlot locked = lock_core_slot(slot);
  const TimePoint start = clock.steady_now();
  V1StopResult stopped = stop_and_clear_core_child(locked);
  // A core that never exits costs exactly the full 5 s on the fake clock before the stop gives up.
  EXPECT_EQ(clock.steady_now() - start, 5s);
  EXPECT_FALSE(stopped.cleared);
  EXPECT_EQ(stopped.failure_text,
            "helper: the running core did not exit within 5000 ms of being terminated; it is still held");
  ASSERT_TRUE(locked.holds_child());
  EXPECT_EQ(locked.child()->process->id(), stubborn);

  // When the exit cannot be checked, the OS error text goes into the failure message and the child
  // stays held.
  processes.process(stubborn).wait_error = 6;
  stopped = stop_and_clear_core_child(locked);
  EXPECT_FALSE(stopped.cleared);
  EXPECT_EQ(stopped.failure_text,
            "helper: could not confirm that the running core exited (The handle is invalid. (os error 6)); it is "
            "still held");
  EXPECT_TRUE(locked.holds_child());
}

TEST_F(TerminationTest, WaitForExitUntilWaitsTheWholeMillisecondsLeft) {
  CoreChild child = start_core();
  FakeProcess& process = processes.process(child.process->id());
  // The deadline is turned into whole milliseconds left, truncated: 250999 us gives a 250 ms wait.
  // A deadline already passed gives 0, not a negative value, as wait_timeouts records.
  EXPECT_FALSE(wait_for_exit_until(context, *child.process, clock.steady_now() + 250999us));
  EXPECT_FALSE(wait_for_exit_until(context, *child.process, clock.steady_now() - 1s));
  EXPECT_EQ(process.wait_timeouts, (std::vector<std::uint32_t>{250, 0}));
  processes.exit(child.process->id());
  // After the exit, a deadline of now still does one zero wait and sees it.
  EXPECT_TRUE(wait_for_exit_until(context, *child.process, clock.steady_now()));
  process.wait_error = 6;
  // A wait error is reported as not exited, even though the process has exited.
  EXPECT_FALSE(wait_for_exit_until(context, *child.process, clock.steady_now() + 1s));
}

}  // namespace
}  // namespace helper::core::testing
