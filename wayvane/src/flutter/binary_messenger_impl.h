#pragma once
// The messenger backed by the engine's C API. It owns the handlers it installs, so
// it must outlive every message the engine delivers to them.

#include <map>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter/flutter_windows.h"

namespace flutter {

class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef core_messenger) : messenger_(core_messenger) {}
  BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
  BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

 private:
  FlutterDesktopMessengerRef messenger_;
  // Map nodes never move, so the engine can keep a pointer to each handler.
  std::map<std::string, BinaryMessageHandler> handlers_;
};

}  // namespace flutter
