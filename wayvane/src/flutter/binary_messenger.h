#pragma once
// Raw messages on named channels.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Answers one message; null with size 0 is the empty answer.
using BinaryReply = std::function<void(const std::uint8_t* reply, std::size_t reply_size)>;

using BinaryMessageHandler =
    std::function<void(const std::uint8_t* message, std::size_t message_size, BinaryReply reply)>;

class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;

  // Replaces the handler of `channel`; an empty handler removes it.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace flutter
