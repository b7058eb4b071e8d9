/*
 * Every message goes to the ring; only "[ipc-out]" lines build, on first use, the mirror that
 * copies them to helper.log on its own thread.
 */
#include "log/hub_log.h"

#include "log/file_log.h"

namespace helper::log {

// substr clamps to the message's length, so a shorter message compares unequal instead of
// throwing.
bool is_ipc_out_line(std::string_view message) { return message.substr(0, 9) == "[ipc-out]"; }

HubLog::HubLog(LogRing& ring, MirrorFactory make_mirror) : ring_(ring), make_mirror_(std::move(make_mirror)) {}

void HubLog::log(std::string_view message) {
  ring_.push(message);
  if (!is_ipc_out_line(message)) return;
  std::call_once(mirror_once_, [this] { mirror_ = make_mirror_(); });
  if (mirror_) mirror_->offer(std::string(message));
}

void hub_log(std::string_view message) {
  // Never destroyed: its worker may be blocked on disk when the process exits.
  static HubLog* hub = new HubLog(log_ring(), [] {
    return std::make_unique<IpcOutMirror>(
        log_ring(), [](const std::string& line) { file_log(line); }, os::start_named_thread);
  });
  hub->log(message);
}

}  // namespace helper::log
