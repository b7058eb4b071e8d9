/*
 * Flushes all C stdio streams, then ends the process without running exit handlers or destructors.
 */
#include "os/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace helper::os {

void exit_process(std::uint32_t code) {
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(code));
}

}  // namespace helper::os
