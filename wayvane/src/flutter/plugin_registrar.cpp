#include "flutter/plugin_registrar.h"

#include <utility>

#include "flutter/binary_messenger_impl.h"

namespace flutter {

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar)
    : registrar_(core_registrar),
      messenger_(std::make_unique<BinaryMessengerImpl>(FlutterDesktopPluginRegistrarGetMessenger(core_registrar))) {}

PluginRegistrar::~PluginRegistrar() = default;

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  static PluginRegistrarManager instance;
  return &instance;
}

void PluginRegistrarManager::OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar_ref) {
  // Moved out first, so the table is consistent while the plug-ins are destroyed.
  auto& registrars = GetInstance()->registrars_;
  auto found = registrars.find(registrar_ref);
  if (found == registrars.end()) return;
  std::unique_ptr<PluginRegistrar> registrar = std::move(found->second);
  registrars.erase(found);
}

}  // namespace flutter
