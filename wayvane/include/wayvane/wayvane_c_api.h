#pragma once
// wayvane.dll's one export: the application registers the plug-in with each engine through it.

#include "flutter/flutter_windows.h"

#if defined(_WIN32)
#if defined(WAYVANE_IMPLEMENTATION)
#define WAYVANE_EXPORT __declspec(dllexport)
#else
#define WAYVANE_EXPORT __declspec(dllimport)
#endif
#else
#define WAYVANE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Installs the "proxy" method channel on the engine that owns `registrar`. Called once per engine.
WAYVANE_EXPORT void WayvaneCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

#ifdef __cplusplus
}  // extern "C"
#endif
