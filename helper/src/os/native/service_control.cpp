// There is no service control manager on Linux: every call fails the way a
// Windows program started from a console would.
#include "os/service_control.h"

namespace helper::os {
namespace {

class NativeServiceControl final : public ServiceControl {
 public:
  Result<void> run_dispatcher(const std::string&, ServiceMainFunction) override {
    return unexpected(make_error(kErrorFailedServiceControllerConnect));
  }
  Result<ServiceStatusHandle> register_control_handler(const std::string&, ControlHandlerFunction) override {
    return unexpected(make_error(kErrorFailedServiceControllerConnect));
  }
  Result<void> set_status(ServiceStatusHandle, const ServiceStatus&) override {
    return unexpected(make_error(kErrorFailedServiceControllerConnect));
  }
};

}  // namespace

ServiceControl& real_service_control() {
  static NativeServiceControl control;
  return control;
}

}  // namespace helper::os
