#pragma once
// The real operating system, as one set of interfaces for the product's wiring.

#include "os/clock.h"
#include "os/environment.h"
#include "os/file_system.h"
#include "os/locked_files.h"
#include "os/processes.h"

namespace helper::os {

struct System {
  FileSystem& files;
  Environment& environment;
  Clock& clock;
  Processes& processes;
  LockedFiles& locked_files;
};

// The process-wide real implementations (Win32 on Windows).
System& real_system();

}  // namespace helper::os
