// The watchdog's readers: set_at times, loopback hosts, ProxyServer texts and
// registry values.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/error.h"
#include "watchdog/loopback_host.h"
#include "watchdog/proxy_server.h"
#include "watchdog/registry_values.h"
#include "watchdog/set_at.h"

namespace helper::watchdog {
namespace {

// Epoch milliseconds for the instant its name spells, in UTC. Several rows below add their
// expected fraction to it.
constexpr std::int64_t k2024_05_01T12_34_56 = 1714566896000;

// Each row pairs a text with the expected epoch milliseconds, or nullopt for a rejection. The
// fraction is a decimal fraction cut to thousandths: ".7" adds 700, ".123456" adds 123, and a bare
// "." adds nothing. Times before the epoch come out negative, so 23:59:59.999 on 1969-12-31 gives
// -1.
TEST(ParseSetAt, ReadsTheFixedFormatArithmetically) {
  const struct {
    const char* text;
    // Calendar overflow carries instead of failing: 2023-02-30 is 2023-03-02, and hour 24 adds a
    // day, so it equals 2023-03-03T00:00:00Z. Month must be 1 to 12 and day 1 to 31. Seconds up to
    // the largest 32-bit unsigned value pass, and one more fails. Fields may carry '+' but not
    // '-'.
    std::optional<std::int64_t> millis;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T12:34:56Z", k2024_05_01T12_34_56},
      {"2024-05-01T12:34:56.000Z", k2024_05_01T12_34_56},
      {"2024-05-01T12:34:56.7Z", k2024_05_01T12_34_56 + 700},
      {"2024-05-01T12:34:56.123456Z", k2024_05_01T12_34_56 + 123},
      {"2024-05-01T12:34:56.Z", k2024_05_01T12_34_56},
      {"+2024-+05-+01T12:34:56Z", k2024_05_01T12_34_56},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2000-02-29T00:00:00Z", 951782400000},
      // The day is not checked against the month, nor the clock fields at all.
      {"2023-02-30T24:00:00Z", 1677801600000},
      {"2023-03-03T00:00:00Z", 1677801600000},
      {"2024-05-01T00:00:4294967295Z", 1714521600000 + 4294967295000},
      {"2024-05-01 12:34:56Z", std::nullopt},
      {"2024-05-01T12:34:56+00:00", std::nullopt},
      {"2024-05-01t12:34:56z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-05-01T12:34Z", std::nullopt},
      {"2024-05-01T12:34:56:00Z", std::nullopt},
      {"2024-05T12:34:56Z", std::nullopt},
      {"-2024-05-01T12:34:56Z", std::nullopt},
      {"2024-05-01T12:+:56Z", std::nullopt},
      {"2024-05-01T12:34:56.1x3Z", std::nullopt},
      {"2024-05-01T12:34:4294967296Z", std::nullopt},
      {"Z", std::nullopt},
      {"", std::nullopt},
      // A year whose milliseconds no longer fit 64 bits.
      {"9223372036854775807-01-01T00:00:00Z", std::nullopt},
      {"292278995-01-01T00:00:00Z", std::nullopt},
  };
  // Streaming c.text names the failing row, since one test covers every row.
  for (const auto& c : cases) EXPECT_EQ(parse_set_at(c.text), c.millis) << c.text;
}

TEST(IsLoopbackHost, AcceptsTheLoopbackNamesAndDotted127Only) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},       {"LocalHost", true},    {"LOOPBACK", true},        {"::1", true},
      {"0:0:0:0:0:0:0:1", true}, {"127.0.0.1", true},    {"127.255.255.255", true}, {"127.000.000.001", true},
      {"127.0.0.+1", true},      {"127.0.0.256", false}, {"127.1", false},          {"127.0.0.1.", false},
      {"127.0.0.", false},       {"127.0.0.-1", false},  {"127.0.0.1 ", false},     {"[::1]", false},
      {"192.168.1.5", false},    {"128.0.0.1", false},   {"localhost.", false},     {"", false},
      {"127.0.0.0001", true},    {"127.0.0.+", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(ParseProxyServer, GivesEveryEndpointOrNone) {
  using Endpoints = std::vector<Endpoint>;
  const struct {
    const char* text;
    // With '=', entries split on ';' or whitespace, empty pieces are skipped, and duplicate
    // endpoints are kept in order.
    Endpoints endpoints;
  } cases[] = {
      {"127.0.0.1:7890", {{"127.0.0.1", 7890}}},
      {"  127.0.0.1:7890 \t", {{"127.0.0.1", 7890}}},
      {"socks5://127.0.0.1:7891", {{"127.0.0.1", 7891}}},
      {"http://localhost:+80", {{"localhost", 80}}},
      {"HTTP://localhost:80", {{"HTTP://localhost", 80}}},
      {"[::1]:7890", {{"::1", 7890}}},
      {"[]:7890", {{"", 7890}}},
      {"[::1]7890", {}},
      {"[::1:7890", {}},
      {"localhost:0", {}},
      {"localhost:65535", {{"localhost", 65535}}},
      {"localhost:65536", {}},
      {"localhost:", {}},
      {":80", {}},
      {"localhost", {}},
      {"http=127.0.0.1:7890;https=127.0.0.1:7890", {{"127.0.0.1", 7890}, {"127.0.0.1", 7890}}},
      {"http=127.0.0.1:7890 ;; https=[::1]:1", {{"127.0.0.1", 7890}, {"::1", 1}}},
      {"http=127.0.0.1:7890\xE2\x80\x83https=127.0.0.1:1", {{"127.0.0.1", 7890}, {"127.0.0.1", 1}}},
      {"http=127.0.0.1:7890;ftp", {}},
      {"http=127.0.0.1:7890;ftp=x", {}},
      // No '=': the single-endpoint rule splits at the last colon.
      {"127.0.0.1:7890;10.0.0.1:8080", {{"127.0.0.1:7890;10.0.0.1", 8080}}},
      {"", {}},
      {" \xC2\xA0", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proxy_server(c.text), c.endpoints) << c.text;
}

// Wraps raw bytes in a successful read result, the form the registry readers take.
os::Result<os::RegistryValue> stored(std::uint32_t type, std::string bytes) {
  return os::RegistryValue{type, std::move(bytes)};
}

// A DWORD comes only from the two DWORD types and exactly four bytes. The plain type reads 00 00
// 00 01 as 0x01000000, the big-endian type as 1. Any other length, another type or a failed read
// gives nullopt.
TEST(RegistryValues, DwordsOfExactlyFourBytesInEitherByteOrder) {
  using namespace std::string_literals;
  const os::Result<os::RegistryValue> missing = unexpected(os::make_error(os::kErrorFileNotFound));
  EXPECT_EQ(dword_value(stored(os::kRegDword, "\x01\x00\x00\x00"s)), 1u);
  EXPECT_EQ(dword_value(stored(os::kRegDword, "\x00\x00\x00\x01"s)), 0x01000000u);
  EXPECT_EQ(dword_value(stored(os::kRegDwordBigEndian, "\x00\x00\x00\x01"s)), 1u);
  EXPECT_EQ(dword_value(stored(os::kRegDword, "\x01\x00\x00"s)), std::nullopt);
  EXPECT_EQ(dword_value(stored(os::kRegDword, "\x01\x00\x00\x00\x00"s)), std::nullopt);
  EXPECT_EQ(dword_value(stored(os::kRegBinary, "\x01\x00\x00\x00"s)), std::nullopt);
  EXPECT_EQ(dword_value(stored(os::kRegSz, "1\0\0\0"s)), std::nullopt);
  EXPECT_EQ(dword_value(missing), std::nullopt);
}

// UTF-16 little-endian bytes become UTF-8 text. Trailing NUL units are dropped if present, the
// expandable type is not expanded, and multi-string parts are joined by a newline. Text that is
// empty after dropping terminators, an empty buffer, another type or a failed read gives nullopt.
TEST(RegistryValues, StringsOfTheThreeTypesAsText) {
  using namespace std::string_literals;
  const os::Result<os::RegistryValue> missing = unexpected(os::make_error(os::kErrorFileNotFound));
  EXPECT_EQ(string_value(stored(os::kRegSz, "a\0b\0\0\0"s)), "ab");
  EXPECT_EQ(string_value(stored(os::kRegSz, "a\0b\0"s)), "ab") << "a missing terminator is fine";
  EXPECT_EQ(string_value(stored(os::kRegExpandSz, "%\0X\0%\0\0\0"s)), "%X%") << "not expanded";
  EXPECT_EQ(string_value(stored(os::kRegMultiSz, "a\0\0\0b\0\0\0\0\0"s)), "a\nb");
  EXPECT_EQ(string_value(stored(os::kRegSz, "\xAC\x20\0\0"s)), "\xE2\x82\xAC");
  EXPECT_EQ(string_value(stored(os::kRegSz, "\x3D\xD8\x00\xDE"s)), "\xF0\x9F\x98\x80") << "a surrogate pair";
  // The bad unit is replaced and decoding goes on, so the read still succeeds.
  EXPECT_EQ(string_value(stored(os::kRegSz, "\x3D\xD8x\0"s)), "\xEF\xBF\xBDx") << "an unpaired surrogate";
  EXPECT_EQ(string_value(stored(os::kRegSz, "\0\0"s)), std::nullopt) << "empty";
  EXPECT_EQ(string_value(stored(os::kRegSz, ""s)), std::nullopt);
  EXPECT_EQ(string_value(stored(os::kRegDword, "a\0b\0"s)), std::nullopt);
  EXPECT_EQ(string_value(missing), std::nullopt);
}

}  // namespace
}  // namespace helper::watchdog
