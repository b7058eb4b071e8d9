/*
 * Turns the ProxyServer text into endpoints. Unicode white space is trimmed first. Text without
 * '=' is parsed as one host:port. Otherwise the text is split on ';' and white space, and the
 * value after each '=' is parsed. Any bad segment empties the whole result.
 */
#include "watchdog/proxy_server.h"

namespace helper::watchdog {
namespace {

// The byte length of a Unicode white-space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  // ASCII space and the control range tab to carriage return take one byte.
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (text.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;  // U+0085, U+00A0
  }
  if (text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;  // U+2000-200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// The byte length of a white-space character that ends `text`, or 0.
std::size_t white_space_before_end(std::string_view text) {
  // Tries suffixes of 1 to 3 bytes and accepts one only when the whole suffix is one white-space
  // character; for example, the pair C2 A0 matches at length 2.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (white_space_at(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

// A '+' is allowed; 0 is rejected, and the check after each digit rejects "65536" at its last
// digit without overflowing.
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t length = white_space_at(text)) text.remove_prefix(length);
  while (std::size_t length = white_space_before_end(text)) text.remove_suffix(length);
  return text;
}

std::optional<Endpoint> parse_proxy_endpoint(std::string_view text) {
  text = trim_white_space(text);
  // The prefixes are matched case-sensitively, and at most one is removed.
  for (std::string_view scheme : {"http://", "https://", "socks5://", "socks://"}) {
    if (text.substr(0, scheme.size()) == scheme) {
      text.remove_prefix(scheme.size());
      break;
    }
  }
  // In the bracket form "[::1]:8080", the host "::1" is taken as is, and ':' must follow ']'
  // directly.
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view host = text.substr(1, close - 1);
    const std::string_view after = text.substr(close + 1);
    if (after.empty() || after.front() != ':') return std::nullopt;
    auto port = read_port(after.substr(1));
    if (!port) return std::nullopt;
    return Endpoint{std::string(host), *port};
  }
  // The last colon splits, so "a:b:80" gives host "a:b" and port 80; both sides are trimmed.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = trim_white_space(text.substr(0, colon));
  if (host.empty()) return std::nullopt;
  auto port = read_port(trim_white_space(text.substr(colon + 1)));
  if (!port) return std::nullopt;
  return Endpoint{std::string(host), *port};
}

std::vector<Endpoint> parse_proxy_server(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return {};
  if (text.find('=') == std::string_view::npos) {
    auto endpoint = parse_proxy_endpoint(text);
    if (!endpoint) return {};
    return {*endpoint};
  }
  std::vector<Endpoint> endpoints;
  std::size_t start = 0;
  // Skips empty segments from repeated separators. It fails on a segment without '=' and ignores
  // the name before '='.
  auto take_segment = [&](std::size_t end) {
    const std::string_view segment = trim_white_space(text.substr(start, end - start));
    if (segment.empty()) return true;
    const std::size_t equals = segment.find('=');
    if (equals == std::string_view::npos) return false;
    auto endpoint = parse_proxy_endpoint(segment.substr(equals + 1));
    if (!endpoint) return false;
    endpoints.push_back(*endpoint);
    return true;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = white_space_at(text.substr(at));
    // ';' or any white-space character ends a segment: "http=a:1; https=b:2" yields two endpoints,
    // while "http= a:1" fails because "http=" has no endpoint.
    if (text[at] == ';' || space != 0) {
      if (!take_segment(at)) return {};
      at += space != 0 ? space : 1;
      start = at;
    } else {
      ++at;
    }
  }
  // The text after the last separator is still a segment.
  if (!take_segment(text.size())) return {};
  return endpoints;
}

}  // namespace helper::watchdog
