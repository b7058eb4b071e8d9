/*
 * Builds the pipe path of one run from the process id and run number. It also checks a path's
 * shape before any pipe is created or opened.
 */
#include "pipe_probe/pipe_path.h"

namespace helper::pipe_probe {

std::string probe_pipe_path(std::uint32_t process_id, std::uint64_t run) {
  return "\\\\.\\pipe\\VantorelPipeProbe_" + std::to_string(process_id) + "_" + std::to_string(run);
}

Expected<void, std::string> check_pipe_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return unexpected(std::string("invalid named pipe path: contains a NUL character"));
  }
  // For example, \\.\pipe\x passes: it has 10 characters, its server part "." ends at index 3, and
  // "\pipe\" follows.
  if (path.size() <= 8 || path.substr(0, 2) != "\\\\") return unexpected(std::string("not a named pipe path"));
  const std::size_t server_end = path.find('\\', 2);
  if (server_end == std::string_view::npos || path.substr(server_end, 6) != "\\pipe\\") {
    return unexpected(std::string("not a named pipe path"));
  }
  return {};
}

}  // namespace helper::pipe_probe
