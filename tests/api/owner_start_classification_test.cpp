// owner-start's reading of the slot, rule by rule.
#include <gtest/gtest.h>

#include "api/owner_start_classification.h"

namespace helper::api {
namespace {

constexpr std::uint64_t kEpoch = 1000;
constexpr std::uint32_t kMe = 10;
constexpr std::uint64_t kMyStart = 111;

// Each row states one rule of classify_owner_start and the slot state that should reach it.
struct Case {
  const char* name;
  // The requester's generation and session.
  std::uint64_t generation;
  const char* session;
  std::uint64_t epoch;
  // The slot.
  bool owner;
  // The owner_* fields are used only when owner is true.
  std::uint32_t owner_pid;
  std::uint64_t owner_start;
  std::uint64_t owner_generation;
  bool child_alive;
  core::Liveness owner_liveness;
  // The requester's watermark. In the rows, {5, 0} makes generation 4 stale and lets 5 spawn,
  // while {5, 5} makes 5 stale.
  core::GenerationWatermark requester;
  OwnerStartDecision expected;
};

using core::Liveness;
using D = OwnerStartDecision;

TEST(OwnerStartClassification, FirstMatchingRuleWins) {
  // Each row is built so that its expected rule is the first one it matches. The epoch row would
  // otherwise be IdempotentCurrent: same owner, same generation 5, same session, live core.
  const Case cases[] = {
      {"wrong epoch beats everything",
       5,
       "s",
       kEpoch + 4,
       true,
       kMe,
       kMyStart,
       5,
       true,
       Liveness::Alive,
       {},
       D::EpochMismatch},
      {"generation 0 is always stale", 0, "s", kEpoch, false, 0, 0, 0, false, Liveness::Alive, {}, D::StaleRejected},
      {"below the highest presented", 4, "s", kEpoch, false, 0, 0, 0, false, Liveness::Alive, {5, 0}, D::StaleRejected},
      {"equal to the highest presented", 5, "s", kEpoch, false, 0, 0, 0, false, Liveness::Alive, {5, 0}, D::Spawn},
      {"at the stopped watermark", 5, "s", kEpoch, false, 0, 0, 0, false, Liveness::Alive, {5, 5}, D::StaleRejected},
      {"empty slot", 1, "s", kEpoch, false, 0, 0, 0, false, Liveness::Alive, {}, D::Spawn},
      {"v1 core alive", 1, "s", kEpoch, false, 0, 0, 0, true, Liveness::Alive, {}, D::ReplaceV1},
      {"owner's core exited", 1, "s", kEpoch, true, 77, 7, 9, false, Liveness::Alive, {}, D::Spawn},
      {"owner gone, core alive", 1, "s", kEpoch, true, 77, 7, 9, true, Liveness::Gone, {}, D::TakeOver},
      {"owner unknown counts as alive", 1, "s", kEpoch, true, 77, 7, 9, true, Liveness::Unknown, {}, D::Busy},
      {"another live owner", 1, "s", kEpoch, true, 77, 7, 9, true, Liveness::Alive, {}, D::Busy},
      {"same pid, other start time", 9, "s", kEpoch, true, kMe, kMyStart + 1, 9, true, Liveness::Alive, {}, D::Busy},
      {"same owner, older generation",
       8,
       "s",
       kEpoch,
       true,
       kMe,
       kMyStart,
       9,
       true,
       Liveness::Alive,
       {},
       D::StaleRejected},
      {"same owner, newer generation",
       10,
       "s",
       kEpoch,
       true,
       kMe,
       kMyStart,
       9,
       true,
       Liveness::Alive,
       {9, 0},
       D::TakeOver},
      {"same owner, generation, session",
       9,
       "s",
       kEpoch,
       true,
       kMe,
       kMyStart,
       9,
       true,
       Liveness::Alive,
       {9, 0},
       D::IdempotentCurrent},
      {"same generation, other session",
       9,
       "t",
       kEpoch,
       true,
       kMe,
       kMyStart,
       9,
       true,
       Liveness::Alive,
       {9, 0},
       D::StructuralReject},
  };
  // A failing row does not stop the loop; each failure is tagged with the row's name.
  for (const Case& c : cases) {
    core::SlotView view;
    if (c.owner) {
      // The slot owner's session is always "s", so only the "t" row differs in session.
      view.owner = core::OwnerRecord{"s", c.owner_pid, c.owner_start, c.owner_generation, {}};
      view.owner_liveness = c.owner_liveness;
    }
    view.core_child_alive = c.child_alive;
    view.requester = c.requester;
    OwnerStartParams request;
    request.session_id = c.session;
    // The requester is always kMe at kMyStart. Rows make the slot owner the same or another owner
    // through owner_pid and owner_start.
    request.owner_pid = kMe;
    request.owner_start_time = kMyStart;
    request.owner_generation = c.generation;
    request.expected_helper_boot_epoch = c.epoch;
    // Comparing names makes a failure print readable decisions instead of enum values.
    EXPECT_EQ(decision_name(classify_owner_start(view, request, kEpoch)), decision_name(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace helper::api
