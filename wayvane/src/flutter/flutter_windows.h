#pragma once
// The part of the Flutter engine's C API (flutter_windows.dll) that a plug-in uses:
// the registrar, its messenger and the answer to one incoming message.

#include <stddef.h>
#include <stdint.h>

// Only the engine itself (or a stand-in for it) exports these; plug-ins import them
// through the engine's import library.
#if defined(_WIN32) && defined(FLUTTER_ENGINE_IMPLEMENTATION)
#define FLUTTER_EXPORT __declspec(dllexport)
#else
#define FLUTTER_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One per engine and plug-in registration; opaque to plug-ins.
typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;
// The engine's channel messenger; opaque to plug-ins.
typedef struct FlutterDesktopMessenger* FlutterDesktopMessengerRef;
// Identifies the message an answer belongs to; valid for exactly one answer.
typedef struct FlutterDesktopMessageResponseHandle FlutterDesktopMessageResponseHandle;

// One message arriving on a channel.
typedef struct {
  // sizeof(FlutterDesktopMessage), so the engine can grow the structure.
  size_t struct_size;
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  const FlutterDesktopMessageResponseHandle* response_handle;
} FlutterDesktopMessage;

typedef void (*FlutterDesktopMessageCallback)(FlutterDesktopMessengerRef messenger,
                                              const FlutterDesktopMessage* message, void* user_data);

typedef void (*FlutterDesktopOnPluginRegistrarDestroyed)(FlutterDesktopPluginRegistrarRef registrar);

FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopPluginRegistrarGetMessenger(FlutterDesktopPluginRegistrarRef registrar);

// `callback` runs when the engine destroys `registrar`, before the messenger goes away.
FLUTTER_EXPORT void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback);

// Installs (or, with a null callback, removes) the receiver of the messages on `channel`.
FLUTTER_EXPORT void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                                       FlutterDesktopMessageCallback callback, void* user_data);

// Answers the message `handle` belongs to; null data with length 0 is the empty answer.
FLUTTER_EXPORT void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef messenger,
                                                        const FlutterDesktopMessageResponseHandle* handle,
                                                        const uint8_t* data, size_t data_length);

#ifdef __cplusplus
}  // extern "C"
#endif
