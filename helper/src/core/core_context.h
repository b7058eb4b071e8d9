#pragma once
// What the core manager runs on: the OS boundary, the clock, the shared hash
// job table, thread creation, the log and the accepted digest. The product uses
// real_core_context(); tests build one from fakes.

#include <functional>
#include <string>
#include <string_view>

#include "common/named_thread.h"
#include "os/clock.h"
#include "os/locked_files.h"
#include "os/processes.h"

namespace helper::core {

class HashJobTable;

using LogSink = std::function<void(std::string_view line)>;

struct CoreContext {
  os::Processes& processes;
  os::LockedFiles& files;
  os::Clock& clock;
  HashJobTable& hash_jobs;
  ThreadStarter start_thread;
  // The hub log.
  LogSink log;
  // 64 lowercase hex characters.
  std::string accepted_digest;
};

// The process-wide context: Win32, the real clocks, the hub log, the built-in
// digest. Created on first use and never destroyed.
const CoreContext& real_core_context();

}  // namespace helper::core
