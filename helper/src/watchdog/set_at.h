#pragma once
// The marker's "set_at" time: a fixed-format reader of its own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace helper::watchdog {

// "YYYY-MM-DDThh:mm:ss[.fff...]Z" as milliseconds since 1970-01-01T00:00:00Z.
// Month and day are range-checked, the clock fields are not (24:00:00 rolls
// into the next day); fractions are truncated to milliseconds. Nothing for any
// other text, or when the value does not fit 64 bits.
std::optional<std::int64_t> parse_set_at(std::string_view text);

}  // namespace helper::watchdog
