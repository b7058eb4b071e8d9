/*
 * Logs the message with a fixed prefix through scm_log when one is set, then ends the process with
 * code 1.
 */
#include "service/unreportable_exit.h"

#include <string>

#include "os/process_exit.h"

namespace helper::service {

void unreportable_failure_exit(std::string_view message, const LogLine& scm_log) {
  if (scm_log) scm_log(std::string(kUnreportablePrefix) + std::string(message));
  os::exit_process(1);
}

}  // namespace helper::service
