#pragma once
// The plug-in object: one per engine, owned by that engine's registrar. It keeps no
// state; every call on the "proxy" channel stands alone.

#include <memory>

#include "flutter/method_call.h"
#include "flutter/method_result.h"
#include "flutter/plugin_registrar_windows.h"

namespace proxy {

class Wayvane : public flutter::Plugin {
 public:
  // Installs the "proxy" channel on the registrar's messenger and hands the plug-in to the registrar.
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  Wayvane() = default;
  Wayvane(const Wayvane&) = delete;
  Wayvane& operator=(const Wayvane&) = delete;
  ~Wayvane() override = default;

  void HandleMethodCall(const flutter::MethodCall& method_call, std::unique_ptr<flutter::MethodResult> result);
};

}  // namespace proxy
