#pragma once
// The registrar a Windows plug-in registers with. The window-related services of
// the engine are not used by wayvane, so this adds nothing to the base.

#include "flutter/plugin_registrar.h"

namespace flutter {

class PluginRegistrarWindows : public PluginRegistrar {
 public:
  using PluginRegistrar::PluginRegistrar;
};

}  // namespace flutter
