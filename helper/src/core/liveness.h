#pragma once
// Whether a process named by pid and creation time still runs.

#include <cstdint>
#include <optional>

#include "os/error.h"
#include "os/processes.h"

namespace helper::core {

enum class Liveness { Alive, Gone, Unknown };

// Gone when the pid does not exist (ERROR_INVALID_PARAMETER) or now belongs to
// a process with another creation time; Unknown when it cannot be looked at.
// Never fails.
Liveness check_liveness(os::Processes& processes, std::uint32_t pid, std::uint64_t expected_start_time);

// A non-blocking look at a process: a 0 ms wait, and its exit code once it has
// exited.
struct ProcessWait {
  enum class State { Running, Exited, WaitFailed };
  State state = State::Running;
  // WaitFailed only.
  std::optional<os::Error> error;
};
ProcessWait try_wait_process(os::ProcessHandle& process);

}  // namespace helper::core
