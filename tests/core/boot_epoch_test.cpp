/*
 * Checks how boot_epoch_from combines a FILETIME tick count and a pid. Ticks after
 * kFiletimeUnixEpoch are multiplied by 100 into nanoseconds, which wraps modulo 2^64, and earlier
 * times count as 0. The pid is XORed into bits 32 to 63, and the mask then clears bit 63 and bits
 * 0 and 1. helper_boot_epoch takes this value once per process from the system time, so every
 * thread and every later call sees the same number.
 */
#include "core/boot_epoch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/process_id.h"

namespace helper::core {
namespace {

constexpr std::uint64_t kUnixEpoch = os::kFiletimeUnixEpoch;
// Clears bit 63 and the two lowest bits, which makes every result a multiple of 4 below 2^63.
constexpr std::uint64_t kMask = 0x7FFFFFFFFFFFFFFCULL;

// Example: kUnixEpoch + 10,000,000 ticks is 1 s, or 1,000,000,000 ns. XOR with 7 << 32, then the
// mask, gives the expected value.
TEST(BootEpoch, IsNanosecondsSince1970MixedWithThePid) {
  struct Case {
    std::uint64_t filetime;
    std::uint32_t pid;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {kUnixEpoch, 0, 0},
      {kUnixEpoch - 1, 0, 0},  // before 1970 counts as 0
      {0, 0x1234, 0x1234ULL << 32},
      {kUnixEpoch + 1, 0, 100},
      {kUnixEpoch + 3, 0, 300 & kMask},
      {kUnixEpoch + 10'000'000, 7, (1'000'000'000ULL ^ (7ULL << 32)) & kMask},
      // A pid with its top bit set loses that bit with the top bit of the value.
      {kUnixEpoch, 0x80000001u, 0x00000001ULL << 32},
      // The product wraps modulo 2^64.
      {UINT64_MAX, 0, ((UINT64_MAX - kUnixEpoch) * 100) & kMask},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boot_epoch_from(c.filetime, c.pid), c.expected) << c.filetime << " pid " << c.pid;
  }
}

// Holds across extreme times and pids, including UINT32_MAX, whose bit 31 lands on the masked bit
// 63.
TEST(BootEpoch, IsAMultipleOfFourBelowTwoToThe63) {
  const std::uint64_t filetimes[] = {0, kUnixEpoch, kUnixEpoch + 134168223090420000ULL, UINT64_MAX, UINT64_MAX / 3};
  for (std::uint64_t filetime : filetimes) {
    for (std::uint32_t pid : {0u, 1u, 4242u, UINT32_MAX}) {
      std::uint64_t epoch = boot_epoch_from(filetime, pid);
      EXPECT_EQ(epoch % 4, 0u);
      EXPECT_LT(epoch, 1ULL << 63);
    }
  }
}

// Eight threads racing for the first value all get the same one.
TEST(BootEpoch, OneValuePerProcessTakenFromTheSystemTime) {
  std::vector<std::uint64_t> seen(8);
  std::vector<std::thread> threads;
  for (auto& value : seen) threads.emplace_back([&value] { value = helper_boot_epoch(); });
  for (auto& thread : threads) thread.join();
  for (std::uint64_t value : seen) EXPECT_EQ(value, seen.front());
  EXPECT_EQ(helper_boot_epoch(), seen.front());

  // Undo the pid to find the moment it was taken: in the past, not long ago.
  const std::uint64_t taken = (seen.front() ^ (static_cast<std::uint64_t>(os::current_process_id()) << 32)) & kMask;
  const auto now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(taken, static_cast<std::uint64_t>(now));
  EXPECT_LT(static_cast<std::uint64_t>(now) - taken, 3600ULL * 1'000'000'000ULL);
}

}  // namespace
}  // namespace helper::core
