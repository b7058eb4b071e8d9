/*
 * Logs a begin line, runs the given probe and logs its JSON result after a prefix. An exception
 * becomes the join-failure result, and a failed serialisation becomes a fixed error object.
 */
#include "pipe_probe/startup_probe.h"

#include <string>

namespace helper::pipe_probe {

void run_startup_pipe_probe(const FileLine& file_log, const ProbeRun& probe) {
  file_log(kStartupBeginLine);
  PipeProbeResult result;
  try {
    result = probe();
  } catch (...) {
    result = join_failure_probe_result();
  }
  std::optional<std::string> json = pipe_probe_json(result);
  file_log(std::string(kStartupResultPrefix) + (json ? *json : std::string(kSerializeFailedText)));
}

}  // namespace helper::pipe_probe
