#pragma once
// helper.exe as a Windows service: process entry, service main function and
// control handler around the run loop.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/runtime.h"
#include "os/service_control.h"
#include "service/run_loop.h"
#include "service/shutdown_pass.h"
#include "service/shutdown_sender_slot.h"
#include "service/status_handle_cell.h"
#include "service/status_reports.h"

namespace helper::service {

struct ServiceOptions {
  RunLoopSettings run_loop;
  http::Runtime::Options runtime;
  // Run on Preshutdown, before the stop sequence, for at most the limit.
  ShutdownPass shutdown_pass;
  std::chrono::steady_clock::duration shutdown_pass_limit = kShutdownPassLimit;
  LogLine scm_log;
  // Never returns in the product (unreportable_failure_exit).
  std::function<void(std::string_view message)> unreportable_exit;
};

class ServiceHost {
 public:
  ServiceHost(os::ServiceControl& scm, ServiceOptions options);

  // The process entry: hands the dispatcher the one service and blocks until
  // it has stopped. 0, or 1 after "Error: <reason>" on `error_output` when the
  // dispatcher cannot reach the service control manager (started from a console).
  int run_program(std::FILE* error_output);

  // Called by the dispatcher; returns when the service has stopped.
  void service_main(std::vector<std::string> arguments);

  // The control handler.
  std::uint32_t handle_control(std::uint32_t control);

 private:
  os::ServiceControl& scm_;
  ServiceOptions options_;
  StatusHandleCell status_handle_;
  ShutdownSenderSlot shutdown_sender_;
  StatusReports reports_;
};

}  // namespace helper::service
