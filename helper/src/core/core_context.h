#pragma once
// What the core manager runs on: the OS boundary, the clock, the shared hash
// job table, thread creation, the log and the accepted digest. The composition
// root builds the product's; tests build one from fakes.

#include <functional>
#include <string>
#include <string_view>

#include "os/clock.h"
#include "os/locked_files.h"
#include "os/named_thread.h"
#include "os/processes.h"

namespace helper::core {

class HashJobTable;

using LogSink = std::function<void(std::string_view line)>;

struct CoreContext {
  os::Processes& processes;
  os::LockedFiles& files;
  os::Clock& clock;
  HashJobTable& hash_jobs;
  os::ThreadStarter start_thread;
  // The hub log.
  LogSink log;
  // 64 lowercase hex characters.
  std::string accepted_digest;
};

}  // namespace helper::core
