#include "wayvane/wayvane_c_api.h"

#include <exception>
#include <iostream>

#include "flutter/plugin_registrar_windows.h"
#include "proxy/wayvane.h"

void WayvaneCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // The engine is C: nothing may unwind into it, and it has no way to hear of a failure.
  try {
    proxy::Wayvane::RegisterWithRegistrar(
        flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(registrar));
  } catch (const std::exception& failure) {
    std::cerr << "wayvane: registration failed: " << failure.what() << std::endl;
  } catch (...) {
    std::cerr << "wayvane: registration failed" << std::endl;
  }
}
