/*
 * Plays the Dart end of a channel for the tests. PrintTo renders EncodableValues in gtest failure
 * messages, encode_call builds a call's bytes with the standard method codec, and decode_reply
 * sorts a raw answer into one of the Reply kinds. Engine::send_async passes the test engine a C
 * callback whose context is a PendingAnswer slot the Engine also keeps. Because of that, an answer
 * that arrives later still lands in live storage.
 */
#include "support/dart_side.h"

#include <variant>

#include "flutter/byte_streams.h"
#include "flutter/method_call.h"
#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_method_codec.h"

namespace flutter {

// Recurses through maps and lists. int64 and double values get a suffix, so 1, 1 (int64) and 1
// (double) can be told apart when gtest prints two unequal values.
void PrintTo(const EncodableValue& value, std::ostream* out) {
  std::visit(
      [out](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          *out << "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          *out << (held ? "true" : "false");
        } else if constexpr (std::is_same_v<T, std::string>) {
          *out << '"' << held << '"';
        } else if constexpr (std::is_arithmetic_v<T>) {
          *out << held << (std::is_same_v<T, std::int64_t> ? " (int64)" : std::is_same_v<T, double> ? " (double)" : "");
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          *out << '{';
          for (const auto& [key, element] : held) {
            PrintTo(key, out);
            *out << ": ";
            PrintTo(element, out);
            *out << ", ";
          }
          *out << '}';
        } else {
          *out << '[';
          // This branch handles EncodableList and the typed lists. List elements recurse, while
          // numeric elements are printed with unary plus so that uint8 bytes show as numbers
          // rather than characters.
          for (const auto& element : held) {
            if constexpr (std::is_same_v<T, EncodableList>) {
              PrintTo(element, out);
            } else {
              *out << +element;
            }
            *out << ", ";
          }
          *out << ']';
        }
      },
      value.variant());
}

}  // namespace flutter

namespace wayvane_test {

// With no answer at all, the Reply stays kNoAnswer, and an empty answer is kNotImplemented.
// Anything else counts as kMalformed until a complete envelope has been read.
Reply decode_reply(const std::optional<std::vector<std::uint8_t>>& answer) {
  Reply reply;
  if (!answer) return reply;
  if (answer->empty()) {
    reply.kind = Reply::Kind::kNotImplemented;
    return reply;
  }
  reply.kind = Reply::Kind::kMalformed;
  flutter::ByteStreamReader stream(answer->data(), answer->size());
  const auto& serializer = flutter::StandardCodecSerializer::GetInstance();
  std::uint8_t envelope = 0;
  // The answer is non-empty here, so this first byte is always present.
  stream.ReadByte(envelope);
  if (envelope == 0) {
    auto value = serializer.ReadValue(stream);
    // A success must be exactly one value with nothing after it.
    if (!value || stream.remaining() != 0) return reply;
    reply.kind = Reply::Kind::kSuccess;
    reply.value = std::move(*value);
  } else if (envelope == 1) {
    // The code, message and details are read in that order. An envelope byte other than 0 or 1
    // skips both branches and leaves the Reply kMalformed.
    auto code = serializer.ReadValue(stream);
    auto message = serializer.ReadValue(stream);
    auto details = serializer.ReadValue(stream);
    // All three values must decode and use up the stream. Only the code must be a string; message
    // and details may be any value.
    if (!code || !message || !details || stream.remaining() != 0) return reply;
    const auto* code_text = code->get_if<std::string>();
    if (code_text == nullptr) return reply;
    reply.kind = Reply::Kind::kError;
    reply.code = *code_text;
    reply.message = std::move(*message);
    reply.details = std::move(*details);
  }
  return reply;
}

// The arguments are copied into the call, so the default null argument travels as an explicit
// null.
std::vector<std::uint8_t> encode_call(const std::string& method, const flutter::EncodableValue& arguments) {
  flutter::MethodCall call(method, std::make_unique<flutter::EncodableValue>(arguments));
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// Sets engine_ to null after destroying it, so a second call, or the destructor after an explicit
// shut_down, does nothing.
void Engine::shut_down() {
  if (engine_ == nullptr) return;
  TestEngineDestroy(engine_);
  engine_ = nullptr;
}

std::shared_ptr<const PendingAnswer> Engine::send_async(const std::string& channel,
                                                        const std::vector<std::uint8_t>& message) {
  // The slot is kept in answers_ as well as returned, so it stays alive even if the caller drops
  // its copy before the answer arrives.
  auto slot = std::make_shared<PendingAnswer>();
  answers_.push_back(slot);
  // The lambda captures nothing, so it converts to the plain function pointer the C interface
  // takes. assign copies the bytes out, and an answer that arrives a second time overwrites the
  // first.
  auto sink = [](const std::uint8_t* data, std::size_t size, void* context) {
    auto* answer = static_cast<PendingAnswer*>(context);
    answer->received = true;
    answer->bytes.assign(data, data + size);
  };
  TestEngineDeliver(engine_, channel.c_str(), message.data(), message.size(), sink, slot.get());
  return slot;
}

}  // namespace wayvane_test
