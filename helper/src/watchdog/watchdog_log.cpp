/*
 * Formats a watchdog line once and sends it to the error stream, flushed immediately, and to the
 * file log, skipping whichever is unset.
 */
#include <string>

#include "watchdog/watchdog.h"

namespace helper::watchdog {

void watchdog_log(Watchdog& watchdog, std::string_view message) {
  const std::string line = "[watchdog] " + std::string(message);
  if (watchdog.error_stream != nullptr) {
    std::fprintf(watchdog.error_stream, "%s\n", line.c_str());
    std::fflush(watchdog.error_stream);
  }
  if (watchdog.file_log) watchdog.file_log(line);
}

}  // namespace helper::watchdog
