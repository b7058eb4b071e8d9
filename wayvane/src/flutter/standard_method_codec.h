#pragma once
// Method calls and their answers in the standard codec. A call is the method name
// (a string) followed by the arguments; an answer is a success envelope (0, value),
// an error envelope (1, code, message or null, details) or empty for not implemented.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/method_call.h"

namespace flutter {

class StandardMethodCodec {
 public:
  static const StandardMethodCodec& GetInstance();

  // Null when the bytes are not one method call.
  std::unique_ptr<MethodCall> DecodeMethodCall(const std::uint8_t* message, std::size_t message_size) const;
  std::unique_ptr<std::vector<std::uint8_t>> EncodeMethodCall(const MethodCall& method_call) const;

  std::unique_ptr<std::vector<std::uint8_t>> EncodeSuccessEnvelope(const EncodableValue* result) const;
  // An empty message travels as null, as the Dart side expects.
  std::unique_ptr<std::vector<std::uint8_t>> EncodeErrorEnvelope(const std::string& error_code,
                                                                 const std::string& error_message,
                                                                 const EncodableValue* error_details) const;
};

}  // namespace flutter
