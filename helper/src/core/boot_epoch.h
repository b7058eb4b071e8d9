#pragma once
// Identifies one run of the helper process, so that clients can tell a
// restarted helper from the one they talked to before.

#include <cstdint>

namespace helper::core {

// The boot epoch for a process started at `filetime` (100 ns units since
// 1601-01-01 UTC) with process id `pid`: nanoseconds since 1970 (0 before
// 1970, wrapping modulo 2^64), XOR the pid shifted into the high half, with the
// top bit and the two lowest bits cleared.
std::uint64_t boot_epoch_from(std::uint64_t filetime, std::uint32_t pid);

// This process's boot epoch: computed once, on first use, from the precise
// system time and the process id; every caller sees the same value.
std::uint64_t helper_boot_epoch();

}  // namespace helper::core
