#include "flutter/method_channel.h"

#include <iostream>
#include <utility>
#include <vector>

namespace flutter {
namespace {

// Sends the first answer through the engine and ignores any later one. A call
// dropped without an answer is answered as not implemented, so the caller never waits forever.
class EngineMethodResult : public MethodResult {
 public:
  EngineMethodResult(BinaryReply reply, const StandardMethodCodec* codec) : reply_(std::move(reply)), codec_(codec) {}
  ~EngineMethodResult() override {
    if (reply_) {
      std::cerr << "A method call was dropped without an answer; answering not implemented" << std::endl;
      send(nullptr, 0);
    }
  }

 protected:
  void SuccessInternal(const EncodableValue* result) override { send(*codec_->EncodeSuccessEnvelope(result)); }
  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const EncodableValue* error_details) override {
    send(*codec_->EncodeErrorEnvelope(error_code, error_message, error_details));
  }
  void NotImplementedInternal() override { send(nullptr, 0); }

 private:
  void send(const std::vector<std::uint8_t>& envelope) { send(envelope.data(), envelope.size()); }
  void send(const std::uint8_t* data, std::size_t size) {
    if (!reply_) {
      std::cerr << "A method call was answered more than once; the later answer is dropped" << std::endl;
      return;
    }
    BinaryReply reply = std::move(reply_);
    reply_ = nullptr;
    reply(data, size);
  }

  BinaryReply reply_;
  const StandardMethodCodec* codec_;
};

}  // namespace

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) const {
  if (!handler) {
    messenger_->SetMessageHandler(name_, nullptr);
    return;
  }
  messenger_->SetMessageHandler(name_, [name = name_, codec = codec_, handler = std::move(handler)](
                                           const std::uint8_t* message, std::size_t message_size, BinaryReply reply) {
    std::unique_ptr<MethodCall> call = codec->DecodeMethodCall(message, message_size);
    if (!call) {
      std::cerr << "Unable to construct method call from message on channel " << name << std::endl;
      reply(nullptr, 0);
      return;
    }
    handler(*call, std::make_unique<EngineMethodResult>(std::move(reply), codec));
  });
}

}  // namespace flutter
