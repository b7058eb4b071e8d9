#pragma once
// The proxy ownership marker (proxy_owner.json) and the observations made from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "watchdog/watchdog.h"

namespace helper::watchdog {

// A marker larger than this is not one the application wrote; it is ignored.
inline constexpr std::size_t kMarkerMaxBytes = 64 * 1024;
inline constexpr std::int64_t kMarkerMaxAgeMs = 604'800'000;  // 7 days

// The members as read; a member that is missing or null is absent.
struct RawMarker {
  std::optional<std::int64_t> schema_version;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> proxy_server;
  std::optional<std::string> set_at;
  std::optional<std::int64_t> pid;
};

// Strict: one JSON object with only white space around it, no byte-order mark,
// no member twice (at any depth), integer members as integers that fit 64
// signed bits, string members as strings. Nothing when any rule is broken.
std::optional<RawMarker> parse_marker(std::string_view text);

// When the GUI is alive: turns a valid schema-2 marker into the user's
// observation and logs it. Never fails towards the caller.
void record_observation(Watchdog& watchdog, const std::string& sid);

// now - set_at in milliseconds of wall-clock time (0 before 1970).
std::int64_t wall_clock_ms(os::Clock& clock);

}  // namespace helper::watchdog
