/*
 * Drives Windows services inside a Wine prefix by running sc through WineSession and reading its
 * text output. parse_sc_query takes the numeric STATE and the exit codes out of the text from sc
 * query; query wraps it, and wait_for_state polls query every 100 ms until the state is reached or
 * the deadline passes. create and remove keep created_ in step with the commands sc accepted, and
 * the destructor stops and deletes each service still recorded there.
 */
#include "service_harness.h"

#include <sstream>
#include <thread>

namespace helper::e2e {
namespace {

using namespace std::chrono_literals;

// The number after "<field> :" in sc's output, if the field is there.
bool read_field(const std::string& text, const std::string& field, unsigned& value) {
  size_t at = text.find(field);
  if (at == std::string::npos) return false;
  at = text.find(':', at);
  if (at == std::string::npos) return false;
  std::istringstream rest(text.substr(at + 1));
  // The first number after the colon is read, so a line such as "STATE : 4 RUNNING" gives 4.
  return static_cast<bool>(rest >> value);
}

}  // namespace

ServiceStatus parse_sc_query(const std::string& text) {
  ServiceStatus status;
  unsigned state = 0;
  // Without a STATE field the result keeps exists false and its default values.
  if (!read_field(text, "STATE", state)) return status;
  status.exists = true;
  status.state = static_cast<ServiceState>(state);
  read_field(text, "WIN32_EXIT_CODE", status.win32_exit_code);
  read_field(text, "SERVICE_EXIT_CODE", status.service_exit_code);
  return status;
}

ServiceHarness::ServiceHarness(WineSession& wine) : wine_(wine) {}

ServiceHarness::~ServiceHarness() {
  // Iterates over a copy because remove erases names from created_ during the loop.
  for (const std::string& name : std::set<std::string>(created_)) {
    if (query(name).state != ServiceState::Stopped) {
      stop(name);
      wait_for_state(name, ServiceState::Stopped, 30s);
    }
    remove(name);
  }
}

bool ServiceHarness::create(const std::string& name, const std::string& windows_exe_path) {
  bool created = wine_.wine({"sc", "create", name, "binPath=", windows_exe_path, "type=", "own"}).ok();
  if (created) created_.insert(name);
  return created;
}

bool ServiceHarness::start(const std::string& name) { return wine_.wine({"sc", "start", name}).ok(); }

bool ServiceHarness::stop(const std::string& name) { return wine_.wine({"sc", "stop", name}).ok(); }

bool ServiceHarness::remove(const std::string& name) {
  bool removed = wine_.wine({"sc", "delete", name}).ok();
  if (removed) created_.erase(name);
  return removed;
}

ServiceStatus ServiceHarness::query(const std::string& name) {
  CommandResult result = wine_.wine({"sc", "query", name});
  if (!result.ok()) return {};
  return parse_sc_query(result.out);
}

bool ServiceHarness::wait_for_state(const std::string& name, ServiceState state, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (query(name).state == state) return true;
    // query runs before the deadline is checked, so even a zero bound checks the state once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace helper::e2e
