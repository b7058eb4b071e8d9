#pragma once
// The log entry point for request handlers: memory only, never disk.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/ipc_out_mirror.h"
#include "log/log_ring.h"

namespace helper::log {

class HubLog {
 public:
  using MirrorFactory = std::function<std::unique_ptr<IpcOutMirror>()>;

  // `make_mirror` runs once, on the first "[ipc-out]" line.
  HubLog(LogRing& ring, MirrorFactory make_mirror);

  // Keeps `message` in the ring; a line whose first 9 bytes are "[ipc-out]" is
  // also offered to the mirror for helper.log.
  void log(std::string_view message);

 private:
  LogRing& ring_;
  MirrorFactory make_mirror_;
  std::once_flag mirror_once_;
  std::unique_ptr<IpcOutMirror> mirror_;
};

bool is_ipc_out_line(std::string_view message);

// The process-wide hub log, mirroring to helper.log.
void hub_log(std::string_view message);

}  // namespace helper::log
