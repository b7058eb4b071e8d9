/*
 * Judges the lock by trying an exclusive open and close. A sharing violation means another process
 * holds the file open, and the console user's sid comes from the console service.
 */
#include "watchdog/gui_lock.h"

#include "watchdog/data_paths.h"

namespace helper::watchdog {

LockProbeResult probe_gui_lock(Watchdog& watchdog, const std::string& sid) {
  auto path = lock_file_path(watchdog.os.environment, sid);
  if (!path) return LockProbeResult::ProbeFailed;
  auto opened = watchdog.os.files.open_exclusive_and_close(*path);
  if (!opened) {
    // Any other error, like a missing ProgramData, gives ProbeFailed.
    return opened.error().code == os::kErrorSharingViolation ? LockProbeResult::Held : LockProbeResult::ProbeFailed;
  }
  // Opened means the file exists and nobody holds it; every other open outcome is reported as
  // Absent.
  return *opened == os::ExclusiveOpen::Opened ? LockProbeResult::NotHeld : LockProbeResult::Absent;
}

std::optional<std::string> console_user_sid(Watchdog& watchdog) { return watchdog.os.console.console_user_sid(); }

}  // namespace helper::watchdog
