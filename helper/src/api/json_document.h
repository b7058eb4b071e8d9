#pragma once
// A JSON text read into a tree that remembers where each value ends and keeps
// repeated members, so that record readers can name what is wrong and where.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.h"

namespace helper::api {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Boolean, UnsignedInteger, NegativeInteger, Floating, String, Object, Array };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_integer = 0;
  std::int64_t negative_integer = 0;
  // The number as written, for floating values (also integers too large for 64 bits).
  std::string text;                 // or the string's value
  std::vector<JsonMember> members;  // in document order, repeats kept
  std::vector<JsonValue> elements;
  // Offset just past the value's last character.
  std::size_t end = 0;
};

struct JsonMember {
  std::string key;
  std::size_t key_end = 0;  // offset just past the key's closing quote
  JsonValue value;
};

// Deeper nesting than this is refused, so that reading stays cheap.
inline constexpr std::size_t kMaxJsonDepth = 128;

class JsonDocument {
 public:
  // One JSON value with nothing but white space around it; otherwise the
  // reader's description of the problem ending in its position.
  static Expected<JsonDocument, std::string> parse(std::string_view text);

  const JsonValue& root() const { return root_; }

  // " at line L, column C" for the character that ends just before `end`.
  std::string position(std::size_t end) const;

 private:
  JsonDocument(std::string_view text, JsonValue root) : text_(text), root_(std::move(root)) {}
  std::string_view text_;
  JsonValue root_;
};

// "integer", "string", ... for error texts.
std::string_view kind_name(JsonValue::Kind kind);

}  // namespace helper::api
