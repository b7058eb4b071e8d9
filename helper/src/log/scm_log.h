#pragma once
// Logging from the service-control path, which must not wait long on disk.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "os/named_thread.h"

namespace helper::log {

class ScmLogger {
 public:
  using Writer = std::function<void(const std::string&)>;
  static constexpr std::chrono::milliseconds kMaxWait{500};

  ScmLogger(Writer writer, os::ThreadStarter start_thread, std::chrono::milliseconds max_wait = kMaxWait);

  // Writes on a new "scm-log" thread and waits for it at most `max_wait`; a
  // slower write finishes on its own later.
  void log(std::string_view message) const;

 private:
  Writer writer_;
  os::ThreadStarter start_thread_;
  std::chrono::milliseconds max_wait_;
};

// The process-wide SCM log, writing through the file log.
void scm_log(std::string_view message);

}  // namespace helper::log
