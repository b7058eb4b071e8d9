#pragma once

#include <memory>

#include "os/processes.h"

namespace helper::core {

// A core process this helper started: its process handle (which also owns the
// main-thread handle) and, until the stderr mirror takes it, the read end of
// its standard-error pipe. Destroying it closes the handles and leaves the
// process alone.
struct CoreChild {
  std::unique_ptr<os::ProcessHandle> process;
  std::unique_ptr<os::ReadPipe> stderr_read;
};

}  // namespace helper::core
