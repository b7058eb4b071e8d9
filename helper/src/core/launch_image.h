#pragma once
// Which path the process start is given for a held executable, so that the
// file that runs is exactly the file that was hashed.

#include <string>
#include <string_view>

#include "common/expected.h"

namespace helper::core {

// Longest plain path the process start takes without the "\\?\" prefix.
inline constexpr std::size_t kMaxPlainPath = 259;

// True when Win32 path normalisation leaves the absolute path `path` ("C:\..."
// or "\\server\share\...") exactly as it is, so that it names the same file
// the file system reported. Normalisation drops trailing dots and spaces from
// every component, resolves "." and "..", folds "/" and repeated separators,
// and maps device names; any of these would let a plain path name another file.
bool is_normalised_plain_path(std::string_view path);

// The path to start for a held file whose final path is `final_path`: its
// plain form when that names the same file, the "\\?\" form unchanged when the
// plain form would be too long (that form is never normalised), or the reason
// why it cannot be started.
//
// Windows keeps trailing dots and spaces in "\\?\" paths, so a file "core.exe."
// created that way is a different file from "core.exe", and its plain form
// names the latter: such a file is refused rather than started through a form
// whose acceptance by CreateProcessW is not documented. (Wine strips trailing
// dots even from "\\?\" paths, so it cannot show this; the rule is tested
// natively.)
Expected<std::string, std::string> launch_image_path(std::string_view final_path);

}  // namespace helper::core
