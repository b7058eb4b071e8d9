#pragma once
// The plug-in side of one engine registrar: its messenger and the plug-ins it owns,
// and the process-wide table that keeps one such object per engine registrar.

#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "flutter/binary_messenger.h"
#include "flutter/flutter_windows.h"

namespace flutter {

class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar);
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;
  virtual ~PluginRegistrar();

  BinaryMessenger* messenger() { return messenger_.get(); }
  // The registrar owns `plugin` from now on and destroys it when it goes away.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessenger> messenger_;
  // Declared after the messenger: plug-ins go first, while the handlers that point at them still exist.
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// Used on the platform thread only, like every registrar.
class PluginRegistrarManager {
 public:
  static PluginRegistrarManager* GetInstance();

  // The registrar for `registrar_ref`, created on first request and forgotten
  // (destroying its plug-ins) when the engine destroys the engine registrar.
  template <class T>
  T* GetRegistrar(FlutterDesktopPluginRegistrarRef registrar_ref) {
    static_assert(std::is_base_of_v<PluginRegistrar, T>);
    auto found = registrars_.find(registrar_ref);
    if (found != registrars_.end()) return static_cast<T*>(found->second.get());
    auto registrar = std::make_unique<T>(registrar_ref);
    T* result = registrar.get();
    registrars_.emplace(registrar_ref, std::move(registrar));
    FlutterDesktopPluginRegistrarSetDestructionHandler(registrar_ref, OnRegistrarDestroyed);
    return result;
  }

  // Forgets every registrar; for tests that reuse the process.
  void Reset() { registrars_.clear(); }

 private:
  static void OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar_ref);

  std::map<FlutterDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace flutter
