#include "watchdog/registry_values.h"

#include <vector>

namespace helper::watchdog {
namespace {

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string utf16_to_utf8(const std::vector<std::uint16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> dword_value(const os::Result<os::RegistryValue>& value) {
  if (!value || value->bytes.size() != 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(value->bytes.data());
  if (value->type == os::kRegDword) {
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
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace helper::watchdog
