/*
 * Checks LogRing's bound and framing: after 101 pushes only the newest 100 remain, each given a
 * line feed, and an empty ring shows nothing through snapshot or visit.
 */
#include <gtest/gtest.h>

#include "log/log_ring.h"

namespace helper::log {
namespace {

TEST(LogRing, KeepsTheLast100LinesEachEndingInLineFeed) {
  LogRing ring;
  for (int i = 0; i <= 100; ++i) ring.push("line " + std::to_string(i));
  std::vector<std::string> entries = ring.snapshot();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front(), "line 1\n");
  EXPECT_EQ(entries.back(), "line 100\n");
}

TEST(LogRing, EmptyRingHasNoEntries) {
  LogRing ring;
  EXPECT_TRUE(ring.snapshot().empty());
  EXPECT_EQ(ring.visit([](const auto& entries) { return entries.size(); }), 0u);
}

}  // namespace
}  // namespace helper::log
