#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace helper::log {

// "2026-03-01T07:05:09.042Z" for a FILETIME (100 ns since 1601, UTC), with the
// milliseconds truncated; nothing for times before 1970.
std::optional<std::string> format_log_timestamp(std::uint64_t filetime);

}  // namespace helper::log
