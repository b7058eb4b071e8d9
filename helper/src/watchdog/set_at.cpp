/*
 * Turns the fixed set_at text into milliseconds since the epoch without a date library.
 * parse_set_at splits the date and clock parts with split and reads each field with read_unsigned
 * or read_u32. These reject anything but digits after one optional '+', and any overflow.
 * days_from_civil converts the date, and checked_mul and checked_add combine days, clock fields
 * and milliseconds, so overflow gives nothing instead of wrapping.
 */
#include "watchdog/set_at.h"

#include <limits>
#include <string>
#include <vector>

namespace helper::watchdog {
namespace {

using Limits = std::numeric_limits<std::int64_t>;

// Empty parts are kept: "1--2" gives "1", "" and "2", and the empty part later fails
// read_unsigned. Text without the separator gives one part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Digits with an optional leading '+', at most `max`.
std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
  // A lone "+" becomes empty and is rejected. A '-' is not a digit, so negative years fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value*10+digit fits max exactly when value <= (max-digit)/10. With the uint32 maximum,
    // 429496729 followed by 6 fails because (4294967295-6)/10 = 429496728, while a final 5 passes
    // with 4294967295.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Bounded by the uint32 maximum, so the cast below loses nothing.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  auto value = read_unsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Tests with divisions before multiplying. The zero case comes first so that no division by zero
// occurs.
bool checked_mul(std::int64_t a, std::int64_t b, std::int64_t& out) {
  if (a == 0 || b == 0) {
    out = 0;
    return true;
  }
  if (a > 0 ? (b > 0 ? a > Limits::max() / b : b < Limits::min() / a)
            : (b > 0 ? a < Limits::min() / b : a < Limits::max() / b)) {
    return false;
  }
  out = a * b;
  return true;
}

bool checked_add(std::int64_t a, std::int64_t b, std::int64_t& out) {
  // a + b overflows above only for positive b and below only for negative b, each checked by
  // subtraction on the safe side.
  if ((b > 0 && a > Limits::max() - b) || (b < 0 && a < Limits::min() - b)) return false;
  out = a + b;
  return true;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar (March-based years,
// 400-year eras of 146097 days). Years this far out keep every step in range.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  // With years bounded at 10^12, era*146097 and year_of_era*365 stay far below the int64 limits.
  constexpr std::int64_t kYearBound = 1'000'000'000'000;
  if (year > kYearBound || year < -kYearBound) return std::nullopt;
  // January and February count as months 10 and 11 of the previous year, so a leap day falls at
  // the end of that year.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Floor division for negative years: y = -1 gives -400/400 = -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t m = month;
  // March maps to 0 ((153*0+2)/5), and January to 306 ((153*10+2)/5).
  const std::int64_t day_of_year = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01: y is 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080, and
  // 4*146097+135080 = 719468, so the result is 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_set_at(std::string_view text) {
  if (text.empty() || text.back() != 'Z') return std::nullopt;
  text.remove_suffix(1);
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(0, t);
  const std::string_view time = text.substr(t + 1);

  const auto date_parts = split(date, '-');
  if (date_parts.size() != 3) return std::nullopt;
  // The year is bounded by the int64 maximum, so the cast before days_from_civil is exact.
  auto year = read_unsigned(date_parts[0], static_cast<std::uint64_t>(Limits::max()));
  auto month = read_u32(date_parts[1]);
  auto day = read_u32(date_parts[2]);
  if (!year || !month || !day) return std::nullopt;

  std::string_view clock = time;
  std::string_view fraction = "0";
  // Only the first '.' splits. "ss." leaves an empty fraction, which pads to "000".
  if (const std::size_t dot = time.find('.'); dot != std::string_view::npos) {
    clock = time.substr(0, dot);
    fraction = time.substr(dot + 1);
  }
  const auto clock_parts = split(clock, ':');
  if (clock_parts.size() != 3) return std::nullopt;
  auto hour = read_u32(clock_parts[0]);
  auto minute = read_u32(clock_parts[1]);
  auto second = read_u32(clock_parts[2]);
  if (!hour || !minute || !second) return std::nullopt;

  // The first three characters of the fraction, padded with zeros; later digits are dropped.
  std::string millis_text(fraction.substr(0, 3));
  while (millis_text.size() < 3) millis_text += '0';
  // ".5" becomes "500" and ".123456" becomes "123". Characters after the third are never checked,
  // so ".123abc" also gives 123.
  auto millis = read_u32(millis_text);
  if (!millis) return std::nullopt;

  // Day 31 is accepted for every month. In a shorter month it rolls into the next one through
  // days_from_civil.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  auto days = days_from_civil(static_cast<std::int64_t>(*year), *month, *day);
  if (!days) return std::nullopt;

  std::int64_t seconds = 0;
  std::int64_t result = 0;
  // The hour, minute and second are unchecked, so 24:00:00 adds 86400 s and lands on the next day.
  if (!checked_mul(*days, 86400, seconds) || !checked_add(seconds, std::int64_t{*hour} * 3600, seconds) ||
      !checked_add(seconds, std::int64_t{*minute} * 60, seconds) || !checked_add(seconds, *second, seconds) ||
      !checked_mul(seconds, 1000, result) || !checked_add(result, *millis, result)) {
    return std::nullopt;
  }
  return result;
}

}  // namespace helper::watchdog
