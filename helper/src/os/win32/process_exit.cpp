/*
 * Flushes every C stdio stream, then ends the whole process with the given code.
 */
#include "os/process_exit.h"

#include <windows.h>

#include <cstdio>

namespace helper::os {

void exit_process(std::uint32_t code) {
  std::fflush(nullptr);
  ::ExitProcess(code);
}

}  // namespace helper::os
