#pragma once
// The registry's ProxyServer text as endpoints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace helper::watchdog {

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// "host:port", "[v6]:port", with an optional http://, https://, socks5:// or
// socks:// prefix; the port 1 to 65535.
std::optional<Endpoint> parse_proxy_endpoint(std::string_view text);

// One endpoint, or the per-protocol form "http=a:1;https=b:2" (separated by ';'
// or white space). Empty when any part fails.
std::vector<Endpoint> parse_proxy_server(std::string_view text);

// Unicode white space at both ends removed (UTF-8).
std::string_view trim_white_space(std::string_view text);

}  // namespace helper::watchdog
