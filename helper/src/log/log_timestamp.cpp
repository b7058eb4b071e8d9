/*
 * Converts a FILETIME into UTC ISO 8601 text through std::chrono calendar types.
 */
#include "log/log_timestamp.h"

#include <chrono>
#include <cstdio>

#include "os/clock.h"

namespace helper::log {

std::optional<std::string> format_log_timestamp(std::uint64_t filetime) {
  if (filetime < os::kFiletimeUnixEpoch) return std::nullopt;
  using namespace std::chrono;
  // 10,000 ticks of 100 ns make a millisecond; integer division truncates, so 1.9999 ms becomes 1.
  const std::uint64_t since_unix_ms = (filetime - os::kFiletimeUnixEpoch) / 10'000;
  const sys_days day{floor<days>(milliseconds(since_unix_ms))};
  const year_month_day date{day};
  // For example, 86,400,042 ms falls on 1970-01-02 and is 42 ms into that day, printing
  // 00:00:00.042.
  const std::uint64_t ms_of_day = since_unix_ms % 86'400'000;

  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<unsigned>(ms_of_day / 3'600'000), static_cast<unsigned>(ms_of_day / 60'000 % 60),
                static_cast<unsigned>(ms_of_day / 1000 % 60), static_cast<unsigned>(ms_of_day % 1000));
  return std::string(text);
}

}  // namespace helper::log
