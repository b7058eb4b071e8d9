#pragma once
// Runs Linux commands (wine, curl, ...) from the end-to-end tests with a bound
// on their time.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace helper::e2e {

struct CommandResult {
  int exit_code = -1;  // -1 when killed or not started
  bool timed_out = false;
  std::string out;
  std::string err;

  bool ok() const { return exit_code == 0 && !timed_out; }
};

using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

// Runs argv[0] (looked up on PATH) with `argv`, collecting both output streams.
// After `timeout` the command and its process group are killed.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const EnvironmentOverrides& environment = {});

}  // namespace helper::e2e
