#include "flutter/binary_messenger_impl.h"

#include <exception>
#include <iostream>
#include <memory>
#include <utility>

namespace flutter {
namespace {

// Answers one message at most once: the engine's response handle is spent by its first use.
BinaryReply make_reply(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessageResponseHandle* handle,
                       std::shared_ptr<bool> answered) {
  return [messenger, handle, answered = std::move(answered)](const std::uint8_t* data, std::size_t size) {
    if (std::exchange(*answered, true)) return;
    FlutterDesktopMessengerSendResponse(messenger, handle, data, size);
  };
}

// The engine calls this for every message on a channel with a handler. Nothing may
// unwind into the engine, so a failure here is reported and answered empty.
void forward_to_handler(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message, void* user_data) {
  std::shared_ptr<bool> answered;
  try {
    answered = std::make_shared<bool>(false);
    const auto& handler = *static_cast<const BinaryMessageHandler*>(user_data);
    handler(message->message, message->message_size, make_reply(messenger, message->response_handle, answered));
    return;
  } catch (const std::exception& failure) {
    std::cerr << "Message handler on channel " << message->channel << " failed: " << failure.what() << std::endl;
  } catch (...) {
    std::cerr << "Message handler on channel " << message->channel << " failed" << std::endl;
  }
  if (answered && std::exchange(*answered, true)) return;
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle, nullptr, 0);
}

}  // namespace

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
  if (!handler) {
    handlers_.erase(channel);
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    return;
  }
  BinaryMessageHandler& stored = handlers_[channel];
  stored = std::move(handler);
  FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), forward_to_handler, &stored);
}

}  // namespace flutter
