// Owner commands racing on real threads (run under TSan too): whatever the
// interleaving, the end state is one the watermarks allow.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "api/owner_start_command.h"
#include "api/owner_stop_command.h"
#include "command_fixture.h"

namespace helper::api::testing {
namespace {

constexpr int kRounds = 40;

template <class First, class Second>
void race(First first, Second second) {
  std::latch go(2);
  std::thread a([&] {
    go.arrive_and_wait();
    first();
  });
  std::thread b([&] {
    go.arrive_and_wait();
    second();
  });
  a.join();
  b.join();
}

TEST(OwnerRace, StartAndStopOfOneOwnerNeverLeaveAStoppedGenerationRunning) {
  int started = 0;
  for (int round = 0; round < kRounds; ++round) {
    Fresh<CommandTest> t;
    nlohmann::json start_answer;
    nlohmann::json stop_answer;
    race([&] { start_answer = run_owner_start(t.commands, t.start_request(3), kPeer); },
         [&] { stop_answer = run_owner_stop(t.commands, t.stop_request(3), kPeer); });
    // Either the start came first and the stop ended its core, or the stop
    // marked generation 3 first and the start was refused.
    if (start_answer["status"] == "started") {
      ++started;
      EXPECT_EQ(stop_answer["status"], "stopped");
    } else {
      EXPECT_EQ(start_answer["status"], "staleRejected");
      EXPECT_EQ(stop_answer["status"], "notRunning");
    }
    EXPECT_EQ(t.snapshot()["state"], "empty");
    EXPECT_EQ(t.watermark().highest_stopped_generation, 3u);
    EXPECT_EQ(run_owner_start(t.commands, t.start_request(3), kPeer)["status"], "staleRejected");
  }
  RecordProperty("started_first", started);
}

TEST(OwnerRace, TwoOwnersNeverBothGetTheSlot) {
  for (int round = 0; round < kRounds; ++round) {
    Fresh<CommandTest> t;
    nlohmann::json first;
    nlohmann::json second;
    race([&] { first = run_owner_start(t.commands, t.start_request(1), kPeer); },
         [&] {
           second = run_owner_start(t.commands, t.start_request(1, kOtherApp, kOtherAppStart, kOtherSession), kPeer);
         });
    const bool first_won = first["status"] == "started";
    EXPECT_EQ(first_won ? second["status"] : first["status"], "busy");
    EXPECT_EQ(first_won ? first["status"] : second["status"], "started");
    EXPECT_EQ(t.processes.spawns().size(), 1u);
    EXPECT_EQ(t.snapshot()["ownerPid"], first_won ? kApp : kOtherApp);
  }
}

}  // namespace
}  // namespace helper::api::testing
