#pragma once
// A persistent wineserver for one Wine prefix of the tests, started on demand
// and stopped, with every process of that prefix, at the end.

#include <chrono>
#include <string>
#include <vector>

#include "subprocess.h"

namespace helper::e2e {

class WineSession {
 public:
  // `prefix` is made from the project's initialised prefix on first use.
  explicit WineSession(std::string prefix);
  ~WineSession();
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

  // Starts the wineserver; false (with the reason in `error`) if it did not come up.
  bool start(std::string* error = nullptr);
  // Ends the wineserver and every process of the prefix.
  void stop();

  // Runs a program (Windows or Wine's own, e.g. "sc") inside the prefix.
  CommandResult wine(const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  std::string windows_path(const std::string& unix_path) const;
  // The Linux folder behind C:\ProgramData. Wine 8 gives services
  // ProgramData=C:\users\Public instead; tests of a service look there too.
  std::string program_data_dir() const;
  const std::string& prefix() const { return prefix_; }

  // Linux pids of the processes that run in this prefix (wineserver included).
  std::vector<int> processes() const;

 private:
  std::string prefix_;
  bool started_ = false;
};

}  // namespace helper::e2e
