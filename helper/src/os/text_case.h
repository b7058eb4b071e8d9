#pragma once

#include <string>
#include <string_view>

namespace helper::os {

// Lower-cases UTF-8 text by the platform's Unicode case tables; bytes that are
// not valid UTF-8 are kept as they are.
std::string to_lower_case(std::string_view utf8);

}  // namespace helper::os
