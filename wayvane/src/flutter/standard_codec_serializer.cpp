/*
 * Converts an EncodableValue to the standard codec's bytes and back. ReadValue starts read_value
 * at depth 0, which reads one type byte and hands off to helpers for numbers, byte runs, typed
 * lists, lists and maps. Lists and maps call read_value again with depth plus one. Every helper
 * returns an empty optional on the first short or malformed read, and that result passes straight
 * up to the caller. WriteValue visits the variant, writes the matching type byte, then uses the
 * same size and little-endian number helpers, recursing for elements and entries. The only state
 * shared is the stream position, so both sides must read and write fields in the same order.
 */
#include "flutter/standard_codec_serializer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace flutter {
namespace {

// Wire tag of each value; both ends agree on these numbers, so none may be renumbered. Because the
// underlying type is a byte, any incoming byte can be cast to Type, known or not.
enum class Type : std::uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,  // never written by Flutter's own codecs; rejected here
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Deeper nesting than any real message has; bounds the recursion on hostile bytes.
constexpr int kMaxDepth = 256;

// An unsigned integer of the same width as T, as std::bit_cast needs equal sizes: uint64_t for the
// 8-byte int64_t and double, uint32_t for the 4-byte int32_t, uint32_t and float.
template <class T>
using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

template <class T>
std::optional<T> read_number(ByteStreamReader& stream) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  std::uint8_t bytes[sizeof(T)];
  if (!stream.ReadBytes(bytes, sizeof bytes)) return std::nullopt;
  Bits<T> bits = 0;
  // Builds the value little-endian, starting from the last byte: 0x01 0x02 0x00 0x00 gives
  // 0x00000201, which is 513. The bits are then reinterpreted as T unchanged, which is also how
  // floats and doubles are read.
  for (std::size_t i = sizeof(T); i-- > 0;) bits = static_cast<Bits<T>>((bits << 8) | bytes[i]);
  return std::bit_cast<T>(bits);
}

template <class T>
void write_number(T value, ByteStreamWriter& stream) {
  auto bits = std::bit_cast<Bits<T>>(value);
  std::uint8_t bytes[sizeof(T)];
  // Lowest byte first, the mirror of read_number.
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  stream.WriteBytes(bytes, sizeof bytes);
}

// A size prefix takes one of three forms: one byte for 0-253; 254 followed by a 16-bit
// little-endian value; or 255 followed by a 32-bit one. The short form is not enforced, so 254
// 0x05 0x00 reads as 5, just as a lone 5 does.
std::optional<std::size_t> read_size(ByteStreamReader& stream) {
  std::uint8_t first = 0;
  if (!stream.ReadByte(first)) return std::nullopt;
  if (first < 254) return first;
  if (first == 254) {
    std::uint8_t bytes[2];
    if (!stream.ReadBytes(bytes, 2)) return std::nullopt;
    // bytes[0] is the low byte, so 0x2C 0x01 gives 300.
    return static_cast<std::size_t>(bytes[0] | (bytes[1] << 8));
  }
  auto size = read_number<std::uint32_t>(stream);
  if (!size) return std::nullopt;
  return static_cast<std::size_t>(*size);
}

// Picks the shortest form that fits. For example, 300 is above 253 but fits in 16 bits, so it goes
// out as 254, 0x2C, 0x01.
void write_size(std::size_t size, ByteStreamWriter& stream) {
  if (size < 254) {
    stream.WriteByte(static_cast<std::uint8_t>(size));
  } else if (size <= 0xFFFF) {
    stream.WriteByte(254);
    stream.WriteByte(static_cast<std::uint8_t>(size));
    stream.WriteByte(static_cast<std::uint8_t>(size >> 8));
  } else if (size <= std::numeric_limits<std::uint32_t>::max()) {
    stream.WriteByte(255);
    write_number(static_cast<std::uint32_t>(size), stream);
  } else {
    throw std::length_error("standard codec: size does not fit in 32 bits");
  }
}

template <class Bytes>
std::optional<EncodableValue> read_bytes(ByteStreamReader& stream) {
  auto size = read_size(stream);
  // The size is checked against the bytes left before anything is allocated, so a forged size
  // cannot force a huge buffer. Size 0 is valid and gives an empty string or byte list.
  if (!size || *size > stream.remaining()) return std::nullopt;
  Bytes bytes(*size, 0);
  if (!stream.ReadBytes(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())) return std::nullopt;
  return EncodableValue(std::move(bytes));
}

template <class T>
std::optional<EncodableValue> read_typed_list(ByteStreamReader& stream) {
  auto count = read_size(stream);
  // The count is read before the alignment padding, and the bound uses the bytes left after that
  // padding. Dividing by the element size rather than multiplying the count avoids overflow; with
  // 10 bytes left, at most 2 int32 values are allowed.
  if (!count || !stream.ReadAlignment(sizeof(T)) || *count > stream.remaining() / sizeof(T)) return std::nullopt;
  std::vector<T> values;
  // Reserving the whole count is bounded by the check above.
  values.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    auto value = read_number<T>(stream);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return EncodableValue(std::move(values));
}

template <class T>
void write_typed_list(const std::vector<T>& values, ByteStreamWriter& stream) {
  // Writes the count, then the padding, then the elements, which is the order read_typed_list
  // expects.
  write_size(values.size(), stream);
  stream.WriteAlignment(sizeof(T));
  for (T value : values) write_number(value, stream);
}

// Declared ahead of its definition because lists and maps recurse into it.
std::optional<EncodableValue> read_value(ByteStreamReader& stream, int depth);

// Elements reserved ahead of reading them; longer lists grow as they are read.
constexpr std::size_t kMaxListReserve = 64;

std::optional<EncodableValue> read_list(ByteStreamReader& stream, int depth) {
  auto count = read_size(stream);
  // Every element takes at least one byte, so a count beyond what is left is a lie.
  if (!count || *count > stream.remaining()) return std::nullopt;
  EncodableList list;
  // Capped: every nesting level may claim the whole rest of the message, and
  // an element is far larger than the byte that announces it.
  list.reserve(std::min<std::size_t>(*count, kMaxListReserve));
  for (std::size_t i = 0; i < *count; ++i) {
    auto element = read_value(stream, depth + 1);
    if (!element) return std::nullopt;
    list.push_back(std::move(*element));
  }
  return EncodableValue(std::move(list));
}

std::optional<EncodableValue> read_map(ByteStreamReader& stream, int depth) {
  auto count = read_size(stream);
  // Each entry takes at least two bytes, so this bound is loose, but it still rejects a count
  // larger than the input.
  if (!count || *count > stream.remaining()) return std::nullopt;
  EncodableMap map;
  for (std::size_t i = 0; i < *count; ++i) {
    auto key = read_value(stream, depth + 1);
    if (!key) return std::nullopt;
    auto value = read_value(stream, depth + 1);
    if (!value) return std::nullopt;
    // When a key repeats, the value read last wins, so the result can hold fewer entries than the
    // count that was read.
    map.insert_or_assign(std::move(*key), std::move(*value));
  }
  return EncodableValue(std::move(map));
}

std::optional<EncodableValue> read_value(ByteStreamReader& stream, int depth) {
  // The top level is depth 0, so values nested up to 256 levels below it are read. One level
  // deeper fails the whole message.
  if (depth > kMaxDepth) return std::nullopt;
  std::uint8_t type = 0;
  if (!stream.ReadByte(type)) return std::nullopt;
  // A byte with no case here, 15 or above, leaves the switch and reaches the empty return below,
  // as kLargeInt does.
  switch (static_cast<Type>(type)) {
    case Type::kNull:
      return EncodableValue();
    case Type::kTrue:
      return EncodableValue(true);
    case Type::kFalse:
      return EncodableValue(false);
    case Type::kInt32:
      if (auto value = read_number<std::int32_t>(stream)) return EncodableValue(*value);
      return std::nullopt;
    case Type::kInt64:
      if (auto value = read_number<std::int64_t>(stream)) return EncodableValue(*value);
      return std::nullopt;
    case Type::kFloat64:
      // Only doubles are padded. The 4- and 8-byte integers above follow their type byte directly.
      if (!stream.ReadAlignment(8)) return std::nullopt;
      if (auto value = read_number<double>(stream)) return EncodableValue(*value);
      return std::nullopt;
    case Type::kString:
      return read_bytes<std::string>(stream);
    case Type::kUint8List:
      return read_bytes<std::vector<std::uint8_t>>(stream);
    case Type::kInt32List:
      return read_typed_list<std::int32_t>(stream);
    case Type::kInt64List:
      return read_typed_list<std::int64_t>(stream);
    case Type::kFloat64List:
      return read_typed_list<double>(stream);
    case Type::kFloat32List:
      return read_typed_list<float>(stream);
    case Type::kList:
      return read_list(stream, depth);
    case Type::kMap:
      return read_map(stream, depth);
    case Type::kLargeInt:
      break;
  }
  return std::nullopt;
}

// Merges the lambdas in WriteValue into one visitor; the deduction guide below lets the braces
// work out the lambda types.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// A function-local static is built once on first use, and the language makes that initialization
// thread-safe. Every caller shares it, since the object holds no state.
const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  static const StandardCodecSerializer instance;
  return instance;
}

std::optional<EncodableValue> StandardCodecSerializer::ReadValue(ByteStreamReader& stream) const {
  return read_value(stream, 0);
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value, ByteStreamWriter& stream) const {
  // Every branch begins with this, so the tag always comes before the payload.
  auto type = [&stream](Type t) { stream.WriteByte(static_cast<std::uint8_t>(t)); };
  // std::visit needs a lambda for every alternative of the variant, so adding a type to
  // EncodableValue without a branch here will not compile.
  std::visit(Overloaded{
                 [&](std::monostate) { type(Type::kNull); },
                 [&](bool flag) { type(flag ? Type::kTrue : Type::kFalse); },
                 [&](std::int32_t number) {
                   type(Type::kInt32);
                   write_number(number, stream);
                 },
                 [&](std::int64_t number) {
                   type(Type::kInt64);
                   write_number(number, stream);
                 },
                 [&](double number) {
                   type(Type::kFloat64);
                   // The padding goes after the type byte and before the 8 value bytes, matching
                   // the read side.
                   stream.WriteAlignment(8);
                   write_number(number, stream);
                 },
                 [&](const std::string& text) {
                   type(Type::kString);
                   // The size counts the bytes the string stores, not characters.
                   write_size(text.size(), stream);
                   stream.WriteBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                 },
                 [&](const std::vector<std::uint8_t>& bytes) {
                   type(Type::kUint8List);
                   write_size(bytes.size(), stream);
                   stream.WriteBytes(bytes.data(), bytes.size());
                 },
                 [&](const std::vector<std::int32_t>& list) {
                   type(Type::kInt32List);
                   write_typed_list(list, stream);
                 },
                 [&](const std::vector<std::int64_t>& list) {
                   type(Type::kInt64List);
                   write_typed_list(list, stream);
                 },
                 [&](const std::vector<double>& list) {
                   type(Type::kFloat64List);
                   write_typed_list(list, stream);
                 },
                 [&](const std::vector<float>& list) {
                   type(Type::kFloat32List);
                   write_typed_list(list, stream);
                 },
                 [&](const EncodableList& list) {
                   type(Type::kList);
                   write_size(list.size(), stream);
                   // Each element goes through WriteValue, so nested lists and maps get their own
                   // type byte and size.
                   for (const auto& element : list) WriteValue(element, stream);
                 },
                 [&](const EncodableMap& map) {
                   type(Type::kMap);
                   write_size(map.size(), stream);
                   // Entries are written in the map's iteration order, key before value.
                   for (const auto& [key, element] : map) {
                     WriteValue(key, stream);
                     WriteValue(element, stream);
                   }
                 },
             },
             value.variant());
}

}  // namespace flutter
