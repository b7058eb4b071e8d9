/*
 * Lower-cases UTF-8 text one code point at a time with the C.UTF-8 locale, or changes only A to Z
 * when that locale cannot be made; text that fails to decode comes back unchanged.
 */
#include "os/text_case.h"

#include <locale.h>
#include <wctype.h>

#include <optional>

#include "common/utf8.h"

namespace helper::os {

std::string to_lower_case(std::string_view utf8) {
  static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string lower;
  lower.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    // decode_utf8 has to move `at` past each sequence, since the loop never advances it itself.
    std::optional<char32_t> value = decode_utf8(utf8, at);
    if (!value) return std::string(utf8);
    char32_t mapped = *value;
    if (unicode != nullptr) {
      mapped = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(*value), unicode));
    } else if (*value >= 'A' && *value <= 'Z') {
      mapped = *value + ('a' - 'A');
    }
    encode_utf8(mapped, lower);
  }
  return lower;
}

}  // namespace helper::os
