/*
 * Builds and parses the byte messages for method calls and their answers, on top of the shared
 * standard codec serializer. Decoding reads a string name and then at most one argument value, and
 * rejects any other shape. Each encoder writes into a fresh vector through a single
 * ByteStreamWriter. Answers start with an envelope byte.
 */
#include "flutter/standard_method_codec.h"

#include <optional>
#include <string>
#include <utility>

#include "flutter/byte_streams.h"
#include "flutter/standard_codec_serializer.h"

namespace flutter {
namespace {

// The first byte of every answer; it tells the receiver which envelope layout follows.
constexpr std::uint8_t kSuccessEnvelope = 0;
constexpr std::uint8_t kErrorEnvelope = 1;

const StandardCodecSerializer& serializer() { return StandardCodecSerializer::GetInstance(); }

}  // namespace

const StandardMethodCodec& StandardMethodCodec::GetInstance() {
  static const StandardMethodCodec instance;
  return instance;
}

std::unique_ptr<MethodCall> StandardMethodCodec::DecodeMethodCall(const std::uint8_t* message,
                                                                  std::size_t message_size) const {
  // A null pointer is accepted only with size 0. It then gives an empty stream, which fails as a
  // missing name.
  if (message == nullptr && message_size > 0) return nullptr;
  ByteStreamReader stream(message, message_size);
  std::optional<EncodableValue> name = serializer().ReadValue(stream);
  if (!name) return nullptr;
  auto* method_name = name->get_if<std::string>();
  // The first value must be a string; any other type means the bytes are not a call.
  if (method_name == nullptr) return nullptr;

  std::unique_ptr<EncodableValue> arguments;
  // No bytes after the name means no arguments, and the pointer stays null. A call that
  // EncodeMethodCall wrote without arguments still decodes to a non-null pointer holding a null
  // value.
  if (stream.remaining() > 0) {
    std::optional<EncodableValue> value = serializer().ReadValue(stream);
    if (!value) return nullptr;
    arguments = std::make_unique<EncodableValue>(std::move(*value));
  }
  // Bytes after the arguments mean the message is not what it claims to be.
  if (stream.remaining() > 0) return nullptr;
  return std::make_unique<MethodCall>(std::move(*method_name), std::move(arguments));
}

std::unique_ptr<std::vector<std::uint8_t>> StandardMethodCodec::EncodeMethodCall(const MethodCall& method_call) const {
  auto out = std::make_unique<std::vector<std::uint8_t>>();
  ByteStreamWriter stream(*out);
  serializer().WriteValue(EncodableValue(method_call.method_name()), stream);
  // Missing arguments are written as a null value, so the message always holds two values.
  serializer().WriteValue(method_call.arguments() ? *method_call.arguments() : EncodableValue(), stream);
  return out;
}

std::unique_ptr<std::vector<std::uint8_t>> StandardMethodCodec::EncodeSuccessEnvelope(
    const EncodableValue* result) const {
  auto out = std::make_unique<std::vector<std::uint8_t>>();
  ByteStreamWriter stream(*out);
  stream.WriteByte(kSuccessEnvelope);
  // A null result is sent as a null value; for example, a null pointer gives the two bytes 0, 0.
  serializer().WriteValue(result ? *result : EncodableValue(), stream);
  return out;
}

std::unique_ptr<std::vector<std::uint8_t>> StandardMethodCodec::EncodeErrorEnvelope(
    const std::string& error_code, const std::string& error_message, const EncodableValue* error_details) const {
  auto out = std::make_unique<std::vector<std::uint8_t>>();
  ByteStreamWriter stream(*out);
  stream.WriteByte(kErrorEnvelope);
  serializer().WriteValue(EncodableValue(error_code), stream);
  serializer().WriteValue(error_message.empty() ? EncodableValue() : EncodableValue(error_message), stream);
  serializer().WriteValue(error_details ? *error_details : EncodableValue(), stream);
  return out;
}

}  // namespace flutter
