#pragma once
// The service control manager as the service host sees it: the dispatcher,
// the control handler registration and the status reports (SERVICE_STATUS).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/error.h"

namespace helper::os {

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

// Current states.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

// Controls accepted.
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceAcceptPreshutdown = 0x100;

// Control codes.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;
inline constexpr std::uint32_t kServiceControlParamChange = 6;
inline constexpr std::uint32_t kServiceControlPreshutdown = 15;
inline constexpr std::uint32_t kServiceControlPowerEvent = 13;
inline constexpr std::uint32_t kServiceControlSessionChange = 14;

// Results and exit codes.
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;

// SERVICE_STATUS, field for field.
struct ServiceStatus {
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t current_state = 0;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint_ms = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// SERVICE_STATUS_HANDLE; it is never closed.
using ServiceStatusHandle = std::uintptr_t;

// Called on a thread of the dispatcher's making, with the start arguments as UTF-8.
using ServiceMainFunction = std::function<void(std::vector<std::string> arguments)>;
// HandlerEx without its context (the host keeps none there); returns a Win32 code.
using ControlHandlerFunction =
    std::function<std::uint32_t(std::uint32_t control, std::uint32_t event_type, void* event_data)>;

class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // StartServiceCtrlDispatcherW with this one service; blocks until it has stopped.
  virtual Result<void> run_dispatcher(const std::string& service_name, ServiceMainFunction service_main) = 0;
  // RegisterServiceCtrlHandlerExW.
  virtual Result<ServiceStatusHandle> register_control_handler(const std::string& service_name,
                                                               ControlHandlerFunction handler) = 0;
  // SetServiceStatus.
  virtual Result<void> set_status(ServiceStatusHandle handle, const ServiceStatus& status) = 0;
};

// The process's real service control manager connection.
ServiceControl& real_service_control();

}  // namespace helper::os
