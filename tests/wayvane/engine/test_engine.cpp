/*
 * Implements the engine's C messaging API on top of one TestEngine object. The engine embeds a
 * messenger and a registrar that point back to it, so each C handle leads to its engine. Receivers
 * are kept per channel name. TestEngineDeliver calls the channel's receiver with a response handle
 * stored on the engine, and FlutterDesktopMessengerSendResponse forwards only the first answer on
 * a handle to the test's sink, counting any later ones. TestEngineDestroy runs the registered
 * destruction handlers before freeing the engine.
 */
#include "engine/test_engine.h"

#include <list>
#include <map>
#include <string>
#include <vector>

struct FlutterDesktopMessenger {
  TestEngine* engine;
};

struct FlutterDesktopPluginRegistrar {
  TestEngine* engine;
};

// sink and context come from TestEngineDeliver, and answered turns true on the first response.
struct FlutterDesktopMessageResponseHandle {
  TestEngineAnswerSink sink;
  void* context;
  bool answered;
};

struct TestEngine {
  struct Receiver {
    FlutterDesktopMessageCallback callback;
    void* user_data;
  };

  // Initialized with this, so the addresses of these two members are the handles handed out, valid
  // until TestEngineDestroy.
  FlutterDesktopMessenger messenger{this};
  FlutterDesktopPluginRegistrar registrar{this};
  std::map<std::string, Receiver> receivers;
  std::vector<FlutterDesktopOnPluginRegistrarDestroyed> destruction_handlers;
  // Handles stay valid for the engine's life, so a late or repeated answer is caught, not a crash.
  std::list<FlutterDesktopMessageResponseHandle> handles;
  size_t repeated_answers = 0;
};

extern "C" {

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(FlutterDesktopPluginRegistrarRef registrar) {
  return &registrar->engine->messenger;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(FlutterDesktopPluginRegistrarRef registrar,
                                                        FlutterDesktopOnPluginRegistrarDestroyed callback) {
  // A callback already present is not added again, so each distinct handler runs once at
  // destruction.
  auto& handlers = registrar->engine->destruction_handlers;
  for (auto handler : handlers) {
    if (handler == callback) return;
  }
  handlers.push_back(callback);
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
  // A null callback removes the channel's receiver, and erasing a channel that has none does
  // nothing.
  if (callback == nullptr) {
    messenger->engine->receivers.erase(channel);
  } else {
    messenger->engine->receivers[channel] = {callback, user_data};
  }
}

void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef messenger,
                                         const FlutterDesktopMessageResponseHandle* handle, const uint8_t* data,
                                         size_t data_length) {
  // The API passes the handle as const, but it lives in the engine's handle list and is updated
  // there.
  auto* pending = const_cast<FlutterDesktopMessageResponseHandle*>(handle);
  if (pending->answered) {
    ++messenger->engine->repeated_answers;
    return;
  }
  // Set before the sink runs, so any further answer on this handle, even one sent from inside the
  // sink, is counted as repeated.
  pending->answered = true;
  pending->sink(data, data_length, pending->context);
}

TestEngine* TestEngineCreate(void) { return new TestEngine; }

void TestEngineDestroy(TestEngine* engine) {
  for (auto handler : engine->destruction_handlers) handler(&engine->registrar);
  delete engine;
}

FlutterDesktopPluginRegistrarRef TestEngineGetRegistrar(TestEngine* engine) { return &engine->registrar; }

int TestEngineDeliver(TestEngine* engine, const char* channel, const uint8_t* message, size_t size,
                      TestEngineAnswerSink sink, void* context) {
  auto found = engine->receivers.find(channel);
  if (found == engine->receivers.end()) {
    // No receiver: the sink gets the empty answer at once, and no handle is created.
    sink(nullptr, 0, context);
    return 0;
  }
  auto& handle = engine->handles.emplace_back(FlutterDesktopMessageResponseHandle{sink, context, false});
  FlutterDesktopMessage delivered{sizeof(FlutterDesktopMessage), channel, message, size, &handle};
  // Copied first: the receiver may replace itself while it runs.
  TestEngine::Receiver receiver = found->second;
  // The callback may answer now, or keep the handle and answer later through
  // FlutterDesktopMessengerSendResponse.
  receiver.callback(&engine->messenger, &delivered, receiver.user_data);
  return 1;
}

int TestEngineHasReceiver(TestEngine* engine, const char* channel) {
  return engine->receivers.count(channel) > 0 ? 1 : 0;
}

size_t TestEngineRepeatedAnswerCount(TestEngine* engine) { return engine->repeated_answers; }

}  // extern "C"
