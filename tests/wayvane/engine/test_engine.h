#pragma once
// A stand-in for the Flutter engine: it implements the engine's C API that plug-ins
// use (flutter_windows.h) and adds entry points through which a test plays the Dart
// side. On Windows it is built as flutter_windows.dll, so the real wayvane.dll binds
// to it; only C types cross that boundary.

#include <stddef.h>
#include <stdint.h>

#include "flutter/flutter_windows.h"

#if defined(_WIN32) && defined(FLUTTER_ENGINE_IMPLEMENTATION)
#define TEST_ENGINE_EXPORT __declspec(dllexport)
#else
#define TEST_ENGINE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TestEngine TestEngine;

// Receives the answer to one delivered message; null data with size 0 is the empty answer.
typedef void (*TestEngineAnswerSink)(const uint8_t* data, size_t size, void* context);

TEST_ENGINE_EXPORT TestEngine* TestEngineCreate(void);
// Shuts the engine down: runs the registrar's destruction handlers, then frees everything.
TEST_ENGINE_EXPORT void TestEngineDestroy(TestEngine* engine);
TEST_ENGINE_EXPORT FlutterDesktopPluginRegistrarRef TestEngineGetRegistrar(TestEngine* engine);

// Sends `message` on `channel` as the Dart side would. The answer goes to `sink`,
// now or later; a channel without a receiver is answered empty at once, as the engine does.
// Returns 1 if a receiver was installed on the channel, else 0.
TEST_ENGINE_EXPORT int TestEngineDeliver(TestEngine* engine, const char* channel, const uint8_t* message, size_t size,
                                         TestEngineAnswerSink sink, void* context);
TEST_ENGINE_EXPORT int TestEngineHasReceiver(TestEngine* engine, const char* channel);
// Answers sent on a response handle that was already used: each one a plug-in bug.
TEST_ENGINE_EXPORT size_t TestEngineRepeatedAnswerCount(TestEngine* engine);

#ifdef __cplusplus
}  // extern "C"
#endif
