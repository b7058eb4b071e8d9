#pragma once

#include <cstddef>
#include <string_view>

namespace helper::core {

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The first `count` Unicode scalar values of valid UTF-8 text (all of it when
// shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace helper::core
