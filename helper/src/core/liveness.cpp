/*
 * Looks at processes without blocking: check_liveness compares a pid's creation time with the
 * expected one, and try_wait_process does a 0 ms wait.
 */
#include "core/liveness.h"

namespace helper::core {

Liveness check_liveness(os::Processes& processes, std::uint32_t pid, std::uint64_t expected_start_time) {
  auto process = processes.open(pid, os::kProcessQueryLimitedInformation);
  // Only ERROR_INVALID_PARAMETER means gone; any other open failure gives Unknown.
  if (!process) return process.error().code == os::kErrorInvalidParameter ? Liveness::Gone : Liveness::Unknown;
  auto created = (*process)->creation_time();
  if (!created) return Liveness::Unknown;
  return *created == expected_start_time ? Liveness::Alive : Liveness::Gone;
}

ProcessWait try_wait_process(os::ProcessHandle& process) {
  auto exited = process.wait(0);
  if (!exited) return {ProcessWait::State::WaitFailed, exited.error()};
  if (!*exited) return {ProcessWait::State::Running, std::nullopt};
  // An exited process whose exit code cannot be read is reported as a failed wait, not as exited.
  auto code = process.exit_code();
  if (!code) return {ProcessWait::State::WaitFailed, code.error()};
  return {ProcessWait::State::Exited, std::nullopt};
}

}  // namespace helper::core
