#include "proxy/wayvane.h"

#include <utility>

#include "flutter/method_channel.h"
#include "flutter/standard_method_codec.h"
#include "proxy/proxy_method_handler.h"
#include "proxy/wininet_proxy.h"

namespace proxy {

void Wayvane::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  flutter::MethodChannel channel(registrar->messenger(), "proxy", &flutter::StandardMethodCodec::GetInstance());
  auto plugin = std::make_unique<Wayvane>();
  Wayvane* instance = plugin.get();
  // Owned by the registrar before the handler points at it, so no failure can leave the handler dangling.
  // The registrar destroys its plug-ins before the messenger that holds the handler.
  registrar->AddPlugin(std::move(plugin));
  channel.SetMethodCallHandler(
      [instance](const flutter::MethodCall& call, std::unique_ptr<flutter::MethodResult> result) {
        instance->HandleMethodCall(call, std::move(result));
      });
}

void Wayvane::HandleMethodCall(const flutter::MethodCall& method_call, std::unique_ptr<flutter::MethodResult> result) {
  handle_proxy_method_call(method_call, std::move(result), wininet_system_proxy());
}

}  // namespace proxy
