// The core slot: liveness, watermarks, the two read-outs, and the operations
// the v1 commands, owner commands and watchdog use.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "core/core_slot.h"
#include "core/liveness.h"
#include "core_fixture.h"

namespace helper::core::testing {
namespace {

// install_child locks the slot only inside the call. The lock is released when it returns, so
// tests may lock again afterwards.
class SlotTest : public CoreTest {
 protected:
  // A core child started through the fake, held by the slot.
  std::uint32_t install_child(std::optional<OwnerRecord> owner = std::nullopt) {
    auto spawned = processes.spawn({"core.exe", "core.exe", ""});
    std::uint32_t pid = spawned->process->id();
    LockedSlot locked = lock_core_slot(slot);
    install_core(locked, CoreChild{std::move(spawned->process), nullptr}, std::move(owner));
    return pid;
  }

  // The owner start time is 1000 + owner_pid, so owner 300 matches processes.add(300, 1300), and
  // the generation is always 7. The core identity's start time 77 and path "c" matter only where a
  // test reads them back.
  OwnerRecord owner_record(std::uint32_t owner_pid, std::uint32_t core_pid, std::string session = "session-1") {
    return OwnerRecord{std::move(session), owner_pid, 1000 + owner_pid, 7, CoreIdentity{core_pid, 77, "c"}};
  }
};

// check_liveness opens the pid and compares creation times. Access denied on open or on the time
// read gives Unknown. Invalid parameter or a missing pid gives Gone, and so does a differing time.
// An exited process whose time still reads gives Alive.
TEST_F(SlotTest, LivenessNamesAProcessByPidAndCreationTime) {
  processes.add(10, 111);
  processes.add(11, 111).open_error = os::kErrorAccessDenied;
  processes.add(12, 111).creation_time_error = os::kErrorAccessDenied;
  processes.add(13, 111).open_error = os::kErrorInvalidParameter;
  processes.add(14, 111);
  processes.exit(14);  // exited but still named by a handle: its creation time still reads

  struct Case {
    std::uint32_t pid;
    std::uint64_t time;
    Liveness expected;
  } cases[] = {
      {10, 111, Liveness::Alive},   {10, 112, Liveness::Gone},  // pid reused by another process
      {99, 111, Liveness::Gone},                                // no such process
      {11, 111, Liveness::Unknown},                             // may not open it
      {12, 111, Liveness::Unknown},                             // may not read its times
      {13, 111, Liveness::Gone},    {14, 111, Liveness::Alive},
  };
  for (const Case& c : cases) EXPECT_EQ(check_liveness(processes, c.pid, c.time), c.expected) << "pid " << c.pid;
}

// A watermark is kept per (pid, creation time). Recording 5, 3, 4 (stopped) and 2 (stopped) keeps
// the highest of all, 5, and the highest stopped, 4. Neither value ever goes down.
TEST_F(SlotTest, GenerationZeroIsStaleForEveryOwnerAndWatermarksOnlyGrow) {
  LockedSlot locked = lock_core_slot(slot);
  SlotView unseen = view_slot(locked, 42, 4200);
  EXPECT_EQ(unseen.requester.highest_generation, 0u);
  EXPECT_EQ(unseen.requester.highest_stopped_generation, 0u);  // so generation 0 <= it: stale

  record_generation(locked, 42, 4200, 5, false);
  record_generation(locked, 42, 4200, 3, false);
  record_generation(locked, 42, 4200, 4, true);
  record_generation(locked, 42, 4200, 2, true);
  GenerationWatermark mark = view_slot(locked, 42, 4200).requester;
  EXPECT_EQ(mark.highest_generation, 5u);
  EXPECT_EQ(mark.highest_stopped_generation, 4u);
  // Another creation time is another owner process.
  EXPECT_EQ(view_slot(locked, 42, 4201).requester.highest_generation, 0u);
}

// The table holds 16 owners. Pids 9 and 12 have left the process table, so adding pid 17 evicts
// both and leaves 15 entries. Owner 17's early start time does not make others go first.
TEST_F(SlotTest, AFullWatermarkTableEvictsGoneOwnersFirst) {
  LockedSlot locked = lock_core_slot(slot);
  for (std::uint32_t pid = 1; pid <= 16; ++pid) {
    processes.add(pid, 100 + pid);
    record_generation(locked, pid, 100 + pid, 1, false);
  }
  processes.remove(9);
  processes.remove(12);
  record_generation(locked, 17, 50, 1, false);  // the oldest start time, but its owners are alive
  GenerationWatermarks& marks = locked.watermarks();
  EXPECT_EQ(marks.size(), 15u);
  EXPECT_FALSE(marks.contains(9, 109));
  EXPECT_FALSE(marks.contains(12, 112));
  EXPECT_TRUE(marks.contains(1, 101));
  // A known owner never makes room.
  record_generation(locked, 1, 101, 2, false);
  EXPECT_EQ(marks.size(), 15u);
}

TEST_F(SlotTest, AFullTableOfLiveOwnersEvictsTheSmallestStartTimeWhateverItsGenerations) {
  LockedSlot locked = lock_core_slot(slot);
  // For the other pids, 1000 + (pid*37)%16 gives distinct times from 1000 up to 1015. Pid 7's time
  // of 10 is the smallest, so pid 7 is evicted despite its generation 900.
  for (std::uint32_t pid = 1; pid <= 16; ++pid) {
    // Start times not in pid order; pid 7 is the oldest process and has the highest generations.
    std::uint64_t start = pid == 7 ? 10 : 1000 + (pid * 37) % 16;
    processes.add(pid, start);
    record_generation(locked, pid, start, pid == 7 ? 900 : 1, pid == 7);
  }
  // An owner that cannot be looked at is not gone: it stays.
  processes.process(3).open_error = os::kErrorAccessDenied;
  processes.add(17, 5000);
  record_generation(locked, 17, 5000, 1, false);
  EXPECT_EQ(locked.watermarks().size(), 16u);
  EXPECT_FALSE(locked.watermarks().contains(7, 10));
  EXPECT_TRUE(locked.watermarks().contains(3, processes.process(3).creation_time));
  EXPECT_TRUE(locked.watermarks().contains(17, 5000));
}

// Snapshots report what the slot holds without reaping, so an exited child still shows. In the
// owned state corePid comes from the owner record's identity, not from the newer child.
// 9007199254740993 is 2^53 + 1, which no double can hold, so it must be written in full.
TEST_F(SlotTest, SnapshotsNameTheSlotStateEvenWhenTheChildHasExited) {
  {
    LockedSlot locked = lock_core_slot(slot);
    EXPECT_EQ(nlohmann::json(snapshot_slot(locked)).dump(), R"({"state":"empty"})");
  }
  std::uint32_t child = install_child();
  processes.exit(child);
  {
    LockedSlot locked = lock_core_slot(slot);
    EXPECT_EQ(nlohmann::json(snapshot_slot(locked)).dump(),
              R"({"childPid":)" + std::to_string(child) + R"(,"state":"ownerlessChild"})");
  }
  OwnerRecord owner{"abcdefghij", 4000000000u, 18446744073709551615ULL, 9007199254740993ULL,
                    CoreIdentity{child, 133000000000000001ULL, "C:\\core.exe"}};
  install_child(owner);
  processes.exit(processes.last_spawned_pid());
  LockedSlot locked = lock_core_slot(slot);
  EXPECT_EQ(nlohmann::json(snapshot_slot(locked)).dump(),
            R"({"corePid":)" + std::to_string(child) +
                R"(,"coreStartTime":133000000000000001,"generation":9007199254740993,"ownerPid":4000000000,)"
                R"("ownerStartTime":18446744073709551615,"sessionPrefix":"abcdefgh","state":"owned"})");
  // A default snapshot, never filled from a slot, is written as notExamined.
  EXPECT_EQ(nlohmann::json(SlotSnapshot{}).dump(), R"({"state":"notExamined"})");
}

// The prefix counts code points, not bytes. The multi-byte string holds é, t, é, -, two 3-byte
// letters, - and a 4-byte symbol: eight values, so "xyz" is cut.
TEST(SessionPrefix, IsEightUnicodeScalarValues) {
  EXPECT_EQ(session_prefix("abcdefghij"), "abcdefgh");
  EXPECT_EQ(session_prefix("abc"), "abc");
  EXPECT_EQ(session_prefix(""), "");
  EXPECT_EQ(session_prefix("\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80xyz"),
            "\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80");
}

TEST_F(SlotTest, ViewCopiesTheOwnerAndSaysWhetherTheChildLives) {
  processes.add(300, 1300);
  std::uint32_t child = install_child(owner_record(300, 0));
  LockedSlot locked = lock_core_slot(slot);
  SlotView view = view_slot(locked, 300, 1300);
  ASSERT_TRUE(view.owner);
  EXPECT_EQ(view.owner->session_id, "session-1");
  EXPECT_TRUE(view.core_child_alive);
  EXPECT_EQ(view.owner_liveness, Liveness::Alive);

  // A failing wait counts as a live child.
  processes.process(child).wait_error = os::kErrorAccessDenied;  // a core that cannot be examined is alive
  EXPECT_TRUE(view_slot(locked, 300, 1300).core_child_alive);
  processes.process(child).wait_error = 0;
  processes.exit(child);
  // Removing the owner process makes its liveness Gone. The view still leaves the slot's child and
  // owner in place.
  processes.remove(300);
  view = view_slot(locked, 300, 1300);
  EXPECT_FALSE(view.core_child_alive);
  EXPECT_EQ(view.owner_liveness, Liveness::Gone);
  EXPECT_TRUE(locked.holds_child()) << "a view changes nothing";
}

// Each case builds its own CoreSlot so that no child or owner carries over. Access denied on the
// owner still counts as held, because only a Gone owner breaks the hold.
TEST_F(SlotTest, OwnerHeldNeedsAnOwnerNotGoneAndAChildNotExited) {
  struct Case {
    const char* name;
    bool owner;
    int owner_open_error;  // -1: the owner process is gone
    bool child;
    bool child_exited;
    bool child_wait_fails;
    bool expected;
  } cases[] = {
      {"owner alive, child running", true, 0, true, false, false, true},
      {"owner unknown (access denied)", true, os::kErrorAccessDenied, true, false, false, true},
      {"child cannot be examined", true, 0, true, false, true, true},
      {"owner gone", true, -1, true, false, false, false},
      {"child exited", true, 0, true, true, false, false},
      {"no child", true, 0, false, false, false, false},
      {"no owner", false, 0, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreSlot fresh(context);
    // A positive code is set as the open error, while -1 and 0 both leave opening allowed. -1 then
    // removes the process entirely.
    processes.add(300, 1300).open_error = c.owner_open_error > 0 ? c.owner_open_error : 0;
    if (c.owner_open_error < 0) processes.remove(300);
    LockedSlot locked = lock_core_slot(fresh);
    if (c.child) {
      auto spawned = processes.spawn({"core.exe", "core.exe", ""});
      std::uint32_t pid = spawned->process->id();
      if (c.child_exited) processes.exit(pid);
      if (c.child_wait_fails) processes.process(pid).wait_error = os::kErrorInvalidParameter;
      install_core(locked, CoreChild{std::move(spawned->process), nullptr}, std::nullopt);
    }
    if (c.owner) locked.owner_record() = owner_record(300, 1);
    EXPECT_EQ(is_owner_held(locked), c.expected);
  }
}

// take_owner_record always clears the owner. Only with true does it also record the taken
// generation 7 as stopped, which lifts both watermarks to 7.
TEST_F(SlotTest, TakingTheOwnerRecordMarksItsGenerationStoppedOnlyWhenAsked) {
  processes.add(300, 1300);
  install_child(owner_record(300, 0));
  {
    LockedSlot locked = lock_core_slot(slot);
    std::optional<OwnerRecord> taken = take_owner_record(locked, false);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->generation, 7u);
    EXPECT_FALSE(locked.owner());
    EXPECT_EQ(view_slot(locked, 300, 1300).requester.highest_stopped_generation, 0u);
    // A second take on an empty owner returns nothing and records nothing.
    EXPECT_FALSE(take_owner_record(locked, true)) << "nothing left to take";
    locked.owner_record() = owner_record(300, 0);
    take_owner_record(locked, true);
    GenerationWatermark mark = view_slot(locked, 300, 1300).requester;
    EXPECT_EQ(mark.highest_stopped_generation, 7u);
    EXPECT_EQ(mark.highest_generation, 7u);
  }
}

// Replacing a child closes the old handles but neither kills nor waits on the old process. A
// missing owner argument keeps the previous owner record.
TEST_F(SlotTest, InstallingReplacesTheChildWithoutTouchingTheOldProcess) {
  std::uint32_t first = install_child(owner_record(300, 0));
  std::uint32_t second = install_child();
  EXPECT_EQ(processes.process(first).open_handles, 0) << "the old child's handles are closed";
  EXPECT_EQ(processes.process(first).terminate_calls, 0);
  EXPECT_FALSE(processes.exited(first));
  LockedSlot locked = lock_core_slot(slot);
  EXPECT_TRUE(locked.owner()) << "no owner given: the record stays";
  EXPECT_EQ(locked.child()->process->id(), second);
}

// reap_core_child returns true while the child lives or cannot be examined. Once the child has
// exited it returns false and drops the child, its handle and the owner record. The per-owner
// watermarks stay.
TEST_F(SlotTest, ReapingDropsAnExitedChildAndItsOwnerButKeepsTheWatermarks) {
  {
    LockedSlot locked = lock_core_slot(slot);
    EXPECT_FALSE(reap_core_child(locked)) << "no child";
  }
  processes.add(300, 1300);
  std::uint32_t child = install_child(owner_record(300, 0));
  LockedSlot locked = lock_core_slot(slot);
  record_generation(locked, 300, 1300, 7, true);
  EXPECT_TRUE(reap_core_child(locked));
  processes.process(child).wait_error = os::kErrorAccessDenied;
  EXPECT_TRUE(reap_core_child(locked)) << "a child that cannot be examined counts as live";
  processes.process(child).wait_error = 0;
  processes.exit(child);
  EXPECT_FALSE(reap_core_child(locked));
  EXPECT_FALSE(locked.holds_child());
  EXPECT_FALSE(locked.owner());
  EXPECT_EQ(processes.process(child).open_handles, 0);
  EXPECT_EQ(view_slot(locked, 300, 1300).requester.highest_stopped_generation, 7u);
}

// The lock is released as the exception unwinds. The change made before the throw is kept, and
// another thread can take the lock afterwards.
TEST_F(SlotTest, AHolderThatFailsLeavesTheSlotUsableAsItWasLeft) {
  try {
    LockedSlot locked = lock_core_slot(slot);
    locked.owner_record() = owner_record(300, 1);
    throw std::runtime_error("the holder failed");
  } catch (const std::runtime_error&) {
  }
  bool owner_seen = false;
  std::thread([&] {
    LockedSlot locked = lock_core_slot(slot);
    owner_seen = locked.owner().has_value();
  }).join();
  EXPECT_TRUE(owner_seen);
}

// Four threads each record generations 1 to 200 under their own (pid, pid) key, with even
// generations marked stopped. Since 200 is even, both watermarks must end at 200 for every key.
TEST_F(SlotTest, OneLockSerialisesEveryUser) {
  std::vector<std::thread> users;
  for (std::uint32_t pid = 1; pid <= 4; ++pid) {
    users.emplace_back([this, pid] {
      for (std::uint64_t generation = 1; generation <= 200; ++generation) {
        LockedSlot locked = lock_core_slot(slot);
        record_generation(locked, pid, pid, generation, generation % 2 == 0);
        snapshot_slot(locked);
      }
    });
  }
  for (auto& user : users) user.join();
  LockedSlot locked = lock_core_slot(slot);
  for (std::uint32_t pid = 1; pid <= 4; ++pid) {
    // Key (5, 5) was never recorded, so it reads 0. The lock-protected writes for pids 1 to 4 did
    // not bleed into other keys.
    EXPECT_EQ(view_slot(locked, 5, 5).requester.highest_generation, 0u);
    EXPECT_EQ(locked.watermarks().lookup(pid, pid).highest_generation, 200u);
    EXPECT_EQ(locked.watermarks().lookup(pid, pid).highest_stopped_generation, 200u);
  }
}

}  // namespace
}  // namespace helper::core::testing
