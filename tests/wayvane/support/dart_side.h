#pragma once
// The Dart side of a channel, for tests: a stand-in engine to send messages through,
// and the answers decoded from the standard codec's envelopes.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/test_engine.h"
#include "flutter/encodable_value.h"

namespace flutter {
// Readable values in test failures.
void PrintTo(const EncodableValue& value, std::ostream* out);
}  // namespace flutter

namespace wayvane_test {

struct Reply {
  enum class Kind { kNoAnswer, kNotImplemented, kSuccess, kError, kMalformed };
  Kind kind = Kind::kNoAnswer;
  flutter::EncodableValue value;  // of a success
  std::string code;               // of an error, with message (null or a string) and details
  flutter::EncodableValue message;
  flutter::EncodableValue details;
};

Reply decode_reply(const std::optional<std::vector<std::uint8_t>>& answer);

// A method call as the Dart side encodes it; no arguments travel as null.
std::vector<std::uint8_t> encode_call(const std::string& method,
                                      const flutter::EncodableValue& arguments = flutter::EncodableValue());

struct PendingAnswer {
  bool received = false;
  std::vector<std::uint8_t> bytes;

  std::optional<std::vector<std::uint8_t>> get() const {
    return received ? std::optional<std::vector<std::uint8_t>>(bytes) : std::nullopt;
  }
};

class Engine {
 public:
  Engine() : engine_(TestEngineCreate()) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { shut_down(); }

  FlutterDesktopPluginRegistrarRef registrar() const { return TestEngineGetRegistrar(engine_); }
  // Runs the registrar's destruction handlers, as an engine going away does.
  void shut_down();

  // The answer arrives in the returned slot whenever the plug-in sends it.
  std::shared_ptr<const PendingAnswer> send_async(const std::string& channel, const std::vector<std::uint8_t>& message);
  std::optional<std::vector<std::uint8_t>> send(const std::string& channel, const std::vector<std::uint8_t>& message) {
    return send_async(channel, message)->get();
  }
  Reply call(const std::string& channel, const std::string& method,
             const flutter::EncodableValue& arguments = flutter::EncodableValue()) {
    return decode_reply(send(channel, encode_call(method, arguments)));
  }

  bool has_receiver(const std::string& channel) const { return TestEngineHasReceiver(engine_, channel.c_str()) != 0; }
  std::size_t repeated_answers() const { return TestEngineRepeatedAnswerCount(engine_); }

 private:
  TestEngine* engine_;
  std::vector<std::shared_ptr<PendingAnswer>> answers_;
};

}  // namespace wayvane_test
