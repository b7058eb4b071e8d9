/*
 * Checks that real_core_slot returns the same slot on every call and that this slot starts empty
 * with no watermarks.
 */
#include "app/process_objects.h"

#include <gtest/gtest.h>

namespace helper::app {
namespace {

TEST(ProcessSlot, IsCreatedEmptyOnFirstUseAndIsTheSameForEveryone) {
  core::CoreSlot* first = &real_core_slot();
  EXPECT_EQ(first, &real_core_slot());
  core::LockedSlot locked = core::lock_core_slot(real_core_slot());
  EXPECT_EQ(core::snapshot_slot(locked).state, core::SlotSnapshot::State::Empty);
  EXPECT_EQ(locked.watermarks().size(), 0u);
}

}  // namespace
}  // namespace helper::app
