/*
 * Builds the marker and lock file paths under a fixed folder inside ProgramData. Nothing is
 * returned when that variable is missing or empty, so callers skip their work.
 */
#include "watchdog/data_paths.h"

#include "os/file_system.h"

namespace helper::watchdog {
namespace {

std::optional<std::string> data_folder(os::Environment& environment) {
  std::optional<std::string> program_data = environment.get("ProgramData");
  // An empty value is treated the same as an unset one.
  if (!program_data || program_data->empty()) return std::nullopt;
  return os::join_path(*program_data, "Vantorel");
}

}  // namespace

std::optional<std::string> marker_path(os::Environment& environment) {
  auto folder = data_folder(environment);
  if (!folder) return std::nullopt;
  return os::join_path(*folder, "proxy_owner.json");
}

std::optional<std::string> lock_file_path(os::Environment& environment, const std::string& sid) {
  auto folder = data_folder(environment);
  if (!folder) return std::nullopt;
  // The sid is joined into the path exactly as given.
  return os::join_path(os::join_path(os::join_path(*folder, "sessions"), sid), "app_alive.lock");
}

}  // namespace helper::watchdog
