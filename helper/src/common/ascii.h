#pragma once
// ASCII letter case for protocol tokens (header names, media types, host
// names): never the locale's, which could fold other bytes too.

#include <cstddef>
#include <string>
#include <string_view>

namespace helper {

constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
  }
  return true;
}

inline std::string to_ascii_lower(std::string text) {
  for (char& c : text) c = to_ascii_lower(c);
  return text;
}

}  // namespace helper
