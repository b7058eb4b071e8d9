#pragma once
// The one strict UTF-8 reader and writer: no overlong forms, surrogates or
// values above U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace helper {

// Decodes the scalar value starting at `at` and moves `at` past it; nothing
// (and `at` unchanged) for an invalid or cut-off sequence.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at);

// Appends the UTF-8 form of a scalar value.
void encode_utf8(char32_t value, std::string& out);

bool is_valid_utf8(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 text (all of it when
// shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace helper
