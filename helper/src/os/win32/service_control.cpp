// The service control manager glue: a one-service dispatch table and the
// C callbacks that forward to the host's functions.
#include "os/service_control.h"

#include <windows.h>

#include "os/win32/last_error.h"
#include "os/win32/wide_text.h"

namespace helper::os {
namespace {

using win32::last_error;

// The SCM calls back through plain function pointers without our context, so
// the host's functions live here. Never destroyed: a control may still arrive
// while the process exits.
ServiceMainFunction* service_main_function = new ServiceMainFunction();
ControlHandlerFunction* control_handler_function = new ControlHandlerFunction();

// Runs on a thread started by the dispatcher. Each argument becomes UTF-8, with null entries as
// empty strings, and the list goes to the stored function.
void WINAPI service_main_entry(DWORD argc, LPWSTR* argv) {
  std::vector<std::string> arguments;
  arguments.reserve(argc);
  for (DWORD i = 0; i < argc; ++i) arguments.push_back(win32::to_utf8(argv[i] != nullptr ? argv[i] : L""));
  (*service_main_function)(std::move(arguments));
}

// The context pointer is unused, because the handler lives in the global above.
DWORD WINAPI control_handler_entry(DWORD control, DWORD event_type, LPVOID event_data, LPVOID /*context*/) {
  return (*control_handler_function)(control, event_type, event_data);
}

class Win32ServiceControl final : public ServiceControl {
 public:
  // The function is stored before dispatch starts, since the dispatcher calls service_main_entry.
  Result<void> run_dispatcher(const std::string& service_name, ServiceMainFunction service_main) override {
    *service_main_function = std::move(service_main);
    std::wstring name = win32::to_wide(service_name);
    // The null entry ends the table.
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main_entry}, {nullptr, nullptr}};
    // Blocks until every service in the table has stopped, so name and table on this stack frame
    // outlive the dispatcher's use of them.
    if (!::StartServiceCtrlDispatcherW(table)) return unexpected(last_error());
    return {};
  }

  Result<ServiceStatusHandle> register_control_handler(const std::string& service_name,
                                                       ControlHandlerFunction handler) override {
    *control_handler_function = std::move(handler);
    std::wstring name = win32::to_wide(service_name);
    SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExW(name.c_str(), control_handler_entry, nullptr);
    if (handle == nullptr) return unexpected(last_error());
    // The native handle is passed through as an opaque value and cast back in set_status.
    return reinterpret_cast<ServiceStatusHandle>(handle);
  }

  Result<void> set_status(ServiceStatusHandle handle, const ServiceStatus& status) override {
    SERVICE_STATUS native{};
    native.dwServiceType = status.service_type;
    native.dwCurrentState = status.current_state;
    native.dwControlsAccepted = status.controls_accepted;
    native.dwWin32ExitCode = status.win32_exit_code;
    native.dwServiceSpecificExitCode = status.service_specific_exit_code;
    native.dwCheckPoint = status.check_point;
    native.dwWaitHint = status.wait_hint_ms;
    if (!::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &native)) return unexpected(last_error());
    return {};
  }
};

}  // namespace

ServiceControl& real_service_control() {
  // Allocated and never freed, like the stored functions, so it outlives static destruction.
  static Win32ServiceControl* control = new Win32ServiceControl();
  return *control;
}

}  // namespace helper::os
