#pragma once
// Registers, starts, stops and deletes Windows services in a Wine prefix, and
// deletes whatever it registered when it goes away.

#include <chrono>
#include <set>
#include <string>

#include "wine_session.h"

namespace helper::e2e {

enum class ServiceState { Unknown = 0, Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct ServiceStatus {
  bool exists = false;
  ServiceState state = ServiceState::Unknown;
  unsigned win32_exit_code = 0;
  unsigned service_exit_code = 0;
};

class ServiceHarness {
 public:
  explicit ServiceHarness(WineSession& wine);
  ~ServiceHarness();
  ServiceHarness(const ServiceHarness&) = delete;
  ServiceHarness& operator=(const ServiceHarness&) = delete;

  // An own-process service running `windows_exe_path` ("C:\\..." or "Z:\\...").
  bool create(const std::string& name, const std::string& windows_exe_path);
  bool start(const std::string& name);
  // Sends Stop; use wait_for_state to see it finish.
  bool stop(const std::string& name);
  bool remove(const std::string& name);
  ServiceStatus query(const std::string& name);
  // Polls until the service reaches `state` or `bound` has passed.
  bool wait_for_state(const std::string& name, ServiceState state, std::chrono::milliseconds bound);

 private:
  WineSession& wine_;
  std::set<std::string> created_;
};

// Parses the text of `sc query`.
ServiceStatus parse_sc_query(const std::string& text);

}  // namespace helper::e2e
