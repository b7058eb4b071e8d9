/*
 * Gives strict UTF-8 decoding and encoding, and builds validation and scalar-counting prefixes on
 * top of them. decode_utf8 rejects bad lead bytes, cut-off sequences, non-continuation bytes,
 * overlong forms, surrogates and values above U+10FFFF.
 */
#include "common/utf8.h"

namespace helper {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return std::nullopt;
  unsigned char lead = static_cast<unsigned char>(text[at]);
  // Length comes from the lead byte's high bits. For example, 0xE2 >> 4 == 0xE gives 3, and a
  // stray continuation byte such as 0x80 gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size() - at) return std::nullopt;
  // The mask keeps the lead's payload bits: 0x7F >> 2 = 0x1F (5 bits), 0x7F >> 3 = 0x0F (4 bits),
  // 0x7F >> 4 = 0x07 (3 bits).
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // Minimum values by length catch overlong forms. For example, C0 80 decodes to 0, which is below
  // 0x80, so it is rejected.
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  at += length;
  return value;
}

// Does no range check; callers must pass a Unicode scalar value.
void encode_utf8(char32_t value, std::string& out) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!decode_utf8(text, at)) return false;
  }
  return true;
}

// For example, "éa" is C3 A9 61. With count 1, byte 0 starts the first value, byte 1 is skipped,
// and byte 2 starts a value with seen == 1, so the first 2 bytes are returned.
std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each scalar value starts at a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  // Reached when the text holds no more than `count` scalar values.
  return text;
}

}  // namespace helper
