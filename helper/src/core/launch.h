#pragma once
// From an executable that passed the digest gate to a running, identified core.

#include <cstdint>
#include <optional>
#include <string>

#include "core/core_child.h"
#include "core/core_context.h"
#include "core/core_identity.h"
#include "core/core_slot.h"
#include "core/file_digest.h"
#include "core/termination_outcome.h"
#include "core/time_budget.h"
#include "os/error.h"

namespace helper::core {

// The held file's final path (normally "\\?\C:\..."), the core's
// canonicalPath; the requested path when the final path could not be read or
// is not valid UTF-8 (such a file is never started, see spawn_core).
std::string resolve_canonical_path(const HeldExecutable& executable);

// Error code of a start refused before the process start was tried
// (ERROR_INVALID_NAME).
inline constexpr std::uint32_t kRefusedImageError = 123;

// Starts the held executable with exactly one argument, `arg`; the child sees
// the requested path as its program. The file stays locked until this returns,
// so what runs is what was hashed. Refused (an error with its own text) when
// the held file's final path is unknown or has no form that names exactly it.
os::Result<CoreChild> spawn_core(const CoreContext& context, const HeldExecutable& executable, const std::string& arg);

enum class LaunchResult { Launched, Refused, IdentityLostChildGone, IdentityLostChildKept };

inline constexpr std::string_view kRequesterExitedBeforeSpawn = "requesterExitedBeforeSpawn";
inline constexpr std::string_view kDeadlineExceededBeforeSpawn = "deadlineExceededBeforeSpawn";
inline constexpr std::string_view kSpawnIdentityUnavailable = "spawnIdentityUnavailable";

struct LaunchOutcome {
  LaunchResult result = LaunchResult::Refused;
  // Empty for Launched; otherwise one of the texts above or the start error's text.
  std::string error;
  // Launched (its stderr mirror running) and IdentityLostChildKept (no mirror).
  std::optional<CoreChild> child;
  // Launched only.
  std::optional<CoreIdentity> identity;
  // The termination after a lost identity; none otherwise.
  std::optional<TerminationOutcome> identity_unavailable;
};

// The termination of a core whose identity could not be read gets the time
// left, but at least this...
inline constexpr Duration kIdentityLossBudgetFloor = std::chrono::milliseconds(300);
// ...and at most this.
inline constexpr Duration kIdentityLossBudgetCap = std::chrono::milliseconds(1500);

// owner-start's launch, with the slot locked: checks that the requester still
// runs and the deadline has not passed, starts the core and reads its
// identity. The caller installs the child.
LaunchOutcome launch_core(LockedSlot& slot, std::uint32_t requester_pid, std::uint64_t requester_start_time,
                          TimePoint deadline, const HeldExecutable& executable, const std::string& arg,
                          const std::string& canonical_path);

}  // namespace helper::core
