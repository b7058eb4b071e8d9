#pragma once
// The SHA-256 of the one core executable the helper may start, fixed at build
// time (cmake/accepted_digest.cmake).

#include <string_view>

namespace helper::core {

// 64 lowercase hexadecimal characters.
std::string_view accepted_digest();

}  // namespace helper::core
