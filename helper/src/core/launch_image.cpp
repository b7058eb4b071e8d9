/*
 * Chooses the path handed to process start for a held file. The verbatim prefix is stripped from
 * the final path, and the plain result is accepted only when Win32 normalisation would leave it
 * unchanged, which is checked component by component. Verbatim paths longer than kMaxPlainPath are
 * passed on unchanged instead.
 */
#include "core/launch_image.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace helper::core {
namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr std::string_view kVerbatimUncPrefix = "\\\\?\\UNC\\";

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension ("nul.txt").
bool is_device_name(std::string_view component) {
  // The base is the text before the first dot, so "COM1.log" becomes "com1" and counts as a device
  // name.
  std::string base = lower_ascii(component.substr(0, component.find('.')));
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
  // Only digits 1 to 9 count: "com0" and "com10" are kept.
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

bool is_kept_component(std::string_view component) {
  // Empty components reject doubled backslashes and a trailing separator; "." and ".." would be
  // resolved away.
  if (component.empty() || component == "." || component == "..") return false;
  const char last = component.back();
  if (last == '.' || last == ' ') return false;
  return !is_device_name(component);
}

// Every component of `rest`, separated by single backslashes, is kept as is.
bool components_are_kept(std::string_view rest) {
  for (;;) {
    const std::size_t end = rest.find('\\');
    // For "a\b" the loop checks "a", then "b", whose end is npos so substr takes the whole rest.
    if (!is_kept_component(rest.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_normalised_plain_path(std::string_view path) {
  if (path.find('/') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  if (path.size() > 3 && is_drive_letter(path[0]) && path[1] == ':' && path[2] == '\\') {
    return components_are_kept(path.substr(3));
  }
  // A third character of ? or . marks a verbatim or device path, which has no plain form here.
  if (path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '?' && path[2] != '.') {
    // "\\server\share\rest": the server and share names follow the same rules.
    return components_are_kept(path.substr(2));
  }
  return false;
}

Expected<std::string, std::string> launch_image_path(std::string_view final_path) {
  std::string plain;
  bool verbatim = false;
  if (final_path.rfind(kVerbatimUncPrefix, 0) == 0) {
    // "\\?\UNC\server\share\x" becomes "\\server\share\x"; this test must come first because that
    // form also starts with the shorter prefix.
    plain = "\\\\" + std::string(final_path.substr(kVerbatimUncPrefix.size()));
    verbatim = true;
  } else if (final_path.rfind(kVerbatimPrefix, 0) == 0) {
    plain = std::string(final_path.substr(kVerbatimPrefix.size()));
    verbatim = true;
  } else {
    plain = std::string(final_path);
  }
  // Only the "\\?\" form reaches the file system unparsed; a long path keeps it.
  if (verbatim && plain.size() > kMaxPlainPath) return std::string(final_path);
  if (!is_normalised_plain_path(plain)) {
    return unexpected("refused to start " + std::string(final_path) +
                      ": its plain path would name another file after Win32 path normalisation");
  }
  return plain;
}

}  // namespace helper::core
