/*
 * Checks format_log_timestamp, which turns a FILETIME tick count into a UTC stamp with
 * milliseconds. Sub-millisecond ticks are cut, never rounded up, and any count before the Unix
 * epoch gives no stamp at all, zero included.
 */
#include <gtest/gtest.h>

#include "log/log_timestamp.h"
#include "os/clock.h"

namespace helper::log {
namespace {

struct StampCase {
  std::uint64_t filetime;
  const char* expected;
};

TEST(LogTimestamp, FormatsUtcToTheTruncatedMillisecond) {
  const StampCase cases[] = {
      {os::kFiletimeUnixEpoch, "1970-01-01T00:00:00.000Z"}, {134168223090420000ULL, "2026-03-01T07:05:09.042Z"},
      {134168223090429999ULL, "2026-03-01T07:05:09.042Z"},  // 42.9999 ms is still 042
      {133537247999999999ULL, "2024-02-29T23:59:59.999Z"},  // leap day, last tick
      {133537248000000000ULL, "2024-03-01T00:00:00.000Z"},
  };
  for (const StampCase& c : cases) {
    // Compared as optionals, so a missing stamp fails as a mismatch.
    EXPECT_EQ(format_log_timestamp(c.filetime), std::optional<std::string>(c.expected)) << c.filetime;
  }
}

TEST(LogTimestamp, NothingBefore1970) {
  EXPECT_FALSE(format_log_timestamp(os::kFiletimeUnixEpoch - 1));
  EXPECT_FALSE(format_log_timestamp(0));
}

}  // namespace
}  // namespace helper::log
