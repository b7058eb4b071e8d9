#pragma once
// Ending a core known only by its CoreIdentity (started by an earlier helper,
// or no longer held), without ever killing a process that merely reuses its pid.

#include <string_view>

#include "core/core_context.h"
#include "core/core_identity.h"
#include "core/time_budget.h"

namespace helper::core {

// In order of code: a launch may go ahead for the first two.
enum class IdentityTerminationResult {
  Reclaimed = 0,         // verified as our core, terminated and seen to exit
  NotFound = 1,          // no such process any more
  NotOurCore = 2,        // that process runs another image, or a file with another digest
  Unverifiable = 3,      // could not be opened, queried or hashed in time, and did not exit
  ExitNotConfirmed = 4,  // verified and terminated (or refused), but no exit seen in time
};

inline int code(IdentityTerminationResult result) { return static_cast<int>(result); }

// "reclaimed", "notFound", "notOurCore", "unverifiable", "exitNotConfirmed".
std::string_view word(IdentityTerminationResult result);

// The wait after a successful kill lasts the time left, but at least this...
inline constexpr Duration kReclaimWaitFloor = std::chrono::milliseconds(300);
// ...and at most this.
inline constexpr Duration kReclaimWaitCap = std::chrono::milliseconds(1500);

// Must be called without the core slot lock: it may hash for up to `budget`.
IdentityTerminationResult terminate_core_by_identity(const CoreContext& context, const CoreIdentity& identity,
                                                     Duration budget);

// The comparison form of an image path: without one leading "\\?\", lower case.
std::string comparable_image_path(std::string_view path);

}  // namespace helper::core
