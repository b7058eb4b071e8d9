/*
 * Routes a proxy-channel call by method name to the system proxy switch and answers through the
 * result object it takes over.
 */
#include "proxy/proxy_method_handler.h"

#include <string>
#include <variant>

#include "proxy/proxy_arguments.h"

namespace proxy {

void handle_proxy_method_call(const flutter::MethodCall& call, std::unique_ptr<flutter::MethodResult> result,
                              SystemProxySwitch& system_proxy) {
  const std::string& method = call.method_name();
  if (method == "StartProxy") {
    // Arguments are checked before the switch is touched, so bad arguments never change the system
    // settings.
    auto arguments = ParseStartProxyArguments(call.arguments());
    if (const auto* message = std::get_if<std::string>(&arguments)) {
      result->Error("bad_args", *message);
      return;
    }
    const auto& valid = std::get<StartProxyArguments>(arguments);
    // The bool returned by enable goes back as the success value.
    result->Success(flutter::EncodableValue(system_proxy.enable(valid.port, valid.bypass_list)));
  } else if (method == "StopProxy") {
    // StopProxy reads no arguments, and any it carries are ignored.
    result->Success(flutter::EncodableValue(system_proxy.disable()));
  } else {
    result->NotImplemented();
  }
}

}  // namespace proxy
