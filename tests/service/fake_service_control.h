/*
 * Stands in for the service control manager: run_dispatcher runs the given service main on a
 * thread and returns only after it ends, register_control_handler keeps the handler that control
 * later calls, and set_status appends each accepted report and wakes wait_for_state. One mutex
 * guards the reports, the handler and both names, so the service thread and the test thread can
 * use them at once. The scripted failure fields are read without that lock, so a test sets them
 * before the service starts.
 */
#pragma once
// A service control manager in memory: runs the service main function on a
// thread of its own, keeps the control handler for the test to call, and
// records every status report. Each call can be made to fail.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/service_control.h"

namespace helper::testing {

class FakeServiceControl final : public os::ServiceControl {
 public:
  static constexpr os::ServiceStatusHandle kHandle = 0x5eed;

  os::Result<void> run_dispatcher(const std::string& service_name, os::ServiceMainFunction service_main) override {
    // A scripted dispatcher failure returns before the service main runs, so no handler is
    // registered and no status is reported.
    if (dispatcher_error) return unexpected(os::make_error(*dispatcher_error));
    {
      std::lock_guard lock(mutex_);
      dispatched_name_ = service_name;
    }
    // The lambda captures service_main by reference, which holds because the join below keeps this
    // frame alive until the thread ends; the arguments are fixed whatever name was passed in.
    std::thread dispatcher_thread([&] { service_main({"VantorelHelperService", "--ignored"}); });
    dispatcher_thread.join();
    return {};
  }

  os::Result<os::ServiceStatusHandle> register_control_handler(const std::string& service_name,
                                                               os::ControlHandlerFunction handler) override {
    if (register_error) return unexpected(os::make_error(*register_error));
    std::lock_guard lock(mutex_);
    registered_name_ = service_name;
    handler_ = std::move(handler);
    return kHandle;
  }

  os::Result<void> set_status(os::ServiceStatusHandle handle, const os::ServiceStatus& status) override {
    std::lock_guard lock(mutex_);
    // Only the handle that register_control_handler returns is accepted; any other gets error 6.
    if (handle != kHandle) return unexpected(os::make_error(6));
    auto failure = status_errors.find(status.current_state);
    // A failed report is not appended, so statuses shows only the reports that went through.
    if (failure != status_errors.end()) return unexpected(os::make_error(failure->second));
    statuses_.push_back(status);
    changed_.notify_all();
    return {};
  }

  // What the dispatcher's thread would do when a control arrives.
  std::uint32_t control(std::uint32_t code) {
    // The handler is copied under the lock and called outside it, so a handler that calls
    // set_status does not block on the same mutex.
    os::ControlHandlerFunction handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    // With no handler registered yet, nothing is called and 0xFFFFFFFF is returned.
    return handler ? handler(code, 0, nullptr) : 0xFFFFFFFF;
  }

  bool wait_for_state(std::uint32_t state, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    // The predicate scans every report made so far, so a state reported before the wait began
    // still counts; false comes back only when the bound runs out.
    return changed_.wait_for(lock, bound, [&] {
      for (const auto& status : statuses_) {
        if (status.current_state == state) return true;
      }
      return false;
    });
  }

  std::vector<os::ServiceStatus> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<std::uint32_t> states() const {
    std::vector<std::uint32_t> states;
    // Goes through statuses, so the lock is held only while the copy is made.
    for (const auto& status : statuses()) states.push_back(status.current_state);
    return states;
  }
  std::string registered_name() const {
    std::lock_guard lock(mutex_);
    return registered_name_;
  }
  std::string dispatched_name() const {
    std::lock_guard lock(mutex_);
    return dispatched_name_;
  }

  // Scripted failures (set before the service starts).
  std::optional<std::uint32_t> dispatcher_error;
  std::optional<std::uint32_t> register_error;
  // A report whose current state is a key here fails with the mapped code instead of being
  // recorded.
  std::map<std::uint32_t, std::uint32_t> status_errors;  // current state -> error code

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<os::ServiceStatus> statuses_;
  os::ControlHandlerFunction handler_;
  std::string registered_name_;
  std::string dispatched_name_;
};

}  // namespace helper::testing
