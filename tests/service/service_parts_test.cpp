/*
 * Tests, each alone, the pieces the service host is built from: the shutdown channel and the slot
 * that holds its sender, the status handle cell, the wait hint, the stop path of the control
 * handler, the shutdown pass and the exit for failures that cannot be reported. The control
 * handler cases link StatusReports to the fake control manager through a StatusHandleCell, so
 * whether the cell holds a handle decides whether a report is tried. Timed cases run on the real
 * clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fake_service_control.h"
#include "service/control_handler.h"
#include "service/shutdown_pass.h"
#include "service/shutdown_sender_slot.h"
#include "service/status_handle_cell.h"
#include "service/status_reports.h"
#include "service/unreportable_exit.h"

namespace helper::service {
namespace {

using namespace std::chrono_literals;

// The receiver's callback runs exactly once: when the sender fires, when the sender is dropped
// unfired at the end of its scope, or at once if the signal is already there.
TEST(ShutdownSignal, WakesTheReceiverOnceWhetherFiredOrDropped) {
  int woken = 0;
  {
    auto [sender, receiver] = http::make_shutdown_channel();
    std::move(receiver).on_signal([&] { ++woken; });
    std::move(sender).fire();
  }
  EXPECT_EQ(woken, 1);

  {
    auto [sender, receiver] = http::make_shutdown_channel();
    std::move(receiver).on_signal([&] { ++woken; });
  }  // the sender is dropped unfired: nothing could stop the listener otherwise
  EXPECT_EQ(woken, 2);

  auto [sender, receiver] = http::make_shutdown_channel();
  std::move(sender).fire();
  EXPECT_TRUE(receiver.signalled());
  std::move(receiver).on_signal([&] { ++woken; });  // already there: runs at once
  EXPECT_EQ(woken, 3);
}

TEST(ShutdownSenderSlot, FiresOnlyTheSenderPutLast) {
  ShutdownSenderSlot slot;
  EXPECT_FALSE(slot.fire());
  auto [first, first_receiver] = http::make_shutdown_channel();
  auto [second, second_receiver] = http::make_shutdown_channel();
  slot.put(std::move(first));
  slot.put(std::move(second));
  // put replaces the earlier sender and drops it, and a dropped sender signals its receiver.
  EXPECT_TRUE(first_receiver.signalled()) << "a replaced sender is dropped";
  EXPECT_FALSE(second_receiver.signalled());
  EXPECT_TRUE(slot.fire());
  EXPECT_TRUE(second_receiver.signalled());
  // fire returns whether a sender was there and leaves the slot empty.
  EXPECT_FALSE(slot.fire()) << "a second fire finds the slot empty";
}

TEST(StatusHandleCell, IsWrittenOnce) {
  StatusHandleCell cell;
  EXPECT_FALSE(cell.get());
  EXPECT_TRUE(cell.set(7));
  // A second set is refused and leaves the first value in place.
  EXPECT_FALSE(cell.set(8));
  EXPECT_EQ(cell.get(), 7u);
}

TEST(StatusReports, WaitHintIsWholeSecondsPlusWholeMilliseconds) {
  EXPECT_EQ(wait_hint_ms(5s), 5000u);
  // Whole units are truncated: 1234567 us is 1 s plus 234 ms plus 567 us, giving 1234; 999999 ns
  // is under one millisecond, giving 0.
  EXPECT_EQ(wait_hint_ms(1234567us), 1234u);
  EXPECT_EQ(wait_hint_ms(999999ns), 0u);
}

TEST(ControlHandler, StopBeforeTheHandleIsKnownFiresWithoutAReport) {
  testing::FakeServiceControl scm;
  StatusHandleCell cell;
  StatusReports reports(scm, cell);
  ShutdownSenderSlot slot;
  auto [sender, receiver] = http::make_shutdown_channel();
  slot.put(std::move(sender));
  // The cell is empty, so no status report is tried, yet the stop still fires the sender and
  // returns no error.
  EXPECT_EQ(handle_control(os::kServiceControlStop, reports, slot, nullptr), os::kNoError);
  EXPECT_TRUE(receiver.signalled());
  EXPECT_TRUE(scm.statuses().empty());
}

TEST(ControlHandler, AFailedStopPendingReportDoesNotHoldTheStop) {
  testing::FakeServiceControl scm;
  scm.status_errors[os::kServiceStopPending] = 6;
  StatusHandleCell cell;
  cell.set(testing::FakeServiceControl::kHandle);
  StatusReports reports(scm, cell);
  ShutdownSenderSlot slot;
  auto [sender, receiver] = http::make_shutdown_channel();
  slot.put(std::move(sender));
  // Stop pending fails with error 6, but the sender still fires and the control still returns no
  // error.
  EXPECT_EQ(handle_control(os::kServiceControlStop, reports, slot, nullptr), os::kNoError);
  EXPECT_TRUE(receiver.signalled());
}

TEST(ShutdownPass, RunsToCompletionOnAnotherThreadAndContainsFailures) {
  std::thread::id ran_on;
  bool finished = false;
  run_shutdown_pass([&] {
    ran_on = std::this_thread::get_id();
    finished = true;
  });
  // finished is already true on return, so the call waits for the pass when no limit is reached.
  EXPECT_TRUE(finished);
  EXPECT_NE(ran_on, std::this_thread::get_id());

  std::vector<std::string> lines;
  // The exception is caught inside the pass, and its message goes to the given log with a prefix.
  run_shutdown_pass([] { throw std::runtime_error("registry gone"); }, kShutdownPassLimit,
                    [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(lines, std::vector<std::string>{"[helper] shutdown pass failed: registry gone"}) << "never silent";
  // A null pass is accepted and just returns.
  run_shutdown_pass(nullptr);
}

TEST(ShutdownPass, ALimitOfFiveSecondsHoldsWhileAPassHangsInABlockingCall) {
  static_assert(kShutdownPassLimit == 5s);
  // A call that never returns until the test lets it go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> pass_ended;
  const auto started = std::chrono::steady_clock::now();
  // The pass blocks until released; with a 200 ms limit the caller returns after at least 200 ms
  // and long before 30 s while the pass keeps running. The test then releases it and waits for it
  // to end, so pass_ended, held by reference, outlives the thread.
  run_shutdown_pass(
      [released, &pass_ended] {
        released.wait();
        pass_ended.set_value();
      },
      200ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 30s) << "the caller waits only for the limit";
  release.set_value();
  pass_ended.get_future().wait();
}

TEST(UnreportableFailureExitDeathTest, LogsThenExitsWithCode1) {
  // EXPECT_EXIT runs this in a child process; the log writes to stderr, where the pattern must
  // match, and the child must exit with code 1.
  EXPECT_EXIT(unreportable_failure_exit("report Stopped failed: boom",
                                        [](std::string_view line) {
                                          std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
                                        }),
              ::testing::ExitedWithCode(1),
              "\\[scm\\] unreportable failure, terminating to release the EXE: report Stopped failed: boom");
}

}  // namespace
}  // namespace helper::service
