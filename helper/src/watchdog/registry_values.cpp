/*
 * Converts raw registry values. Four-byte DWORDs in either byte order become numbers. String types
 * are read as little-endian UTF-16 and become UTF-8, with the inner nulls of a multi-string turned
 * into newlines.
 */
#include "watchdog/registry_values.h"

#include <vector>

#include "common/utf8.h"

namespace helper::watchdog {
namespace {

// Joins surrogate pairs: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone
// surrogate becomes U+FFFD.
std::string utf16_to_utf8(const std::vector<std::uint16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      encode_utf8(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u), out);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      encode_utf8(0xFFFD, out);
    } else {
      encode_utf8(unit, out);
    }
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> dword_value(const os::Result<os::RegistryValue>& value) {
  // A read error, a size other than 4 or a non-DWORD type gives nothing.
  if (!value || value->bytes.size() != 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(value->bytes.data());
  if (value->type == os::kRegDword) {
    // Bytes 01 00 00 00 give 1 here, and 16777216 as big-endian below.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  }
  if (value->type == os::kRegDwordBigEndian) {
    return std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[0]} << 24;
  }
  return std::nullopt;
}

std::optional<std::string> string_value(const os::Result<os::RegistryValue>& value) {
  if (!value) return std::nullopt;
  const std::uint32_t type = value->type;
  if (type != os::kRegSz && type != os::kRegExpandSz && type != os::kRegMultiSz) return std::nullopt;
  std::vector<std::uint16_t> units;
  const auto* b = reinterpret_cast<const unsigned char*>(value->bytes.data());
  // An odd last byte is not part of any character.
  for (std::size_t i = 0; i + 1 < value->bytes.size(); i += 2) {
    units.push_back(static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8)));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  if (type == os::kRegMultiSz) {
    for (auto& unit : units)
      if (unit == 0) unit = u'\n';
  }
  std::string text = utf16_to_utf8(units);
  // An empty string gives nothing, the same as a missing value.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace helper::watchdog
