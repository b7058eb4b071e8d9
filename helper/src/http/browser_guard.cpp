/*
 * Collects a request's headers one at a time and decides whether the request looks like a
 * browser's. Any Origin or Sec-Fetch-* header refuses it, as does a second Host or :authority, or
 * a host that names something other than this listener. refusal() reads only what header() has
 * gathered, so it must come after the last header.
 */
#include "http/browser_guard.h"

#include "common/ascii.h"

namespace helper::http::detail {
namespace {

constexpr std::size_t kEchoBytes = 64;
constexpr std::string_view kBrowserOnlyHeaders[] = {"origin", "sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest"};

// "127.0.0.1" or "localhost" (any letter case), alone or with the listener's port.
bool names_listener(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // The port must match as text: "localhost:08080" fails for port 8080.
    if (host.substr(colon + 1) != std::to_string(port)) return false;
    name = host.substr(0, colon);
  }
  return name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost");
}

}  // namespace

std::string echo_capped(std::string_view text) {
  std::string echo(text.substr(0, kEchoBytes));
  for (char& c : echo) {
    if (c < 0x20 || c > 0x7e) c = '?';
  }
  return echo;
}

void BrowserGuard::header(std::string_view name, std::string_view value) {
  for (std::string_view browser_only : kBrowserOnlyHeaders) {
    if (!browser_header_ && equals_ignoring_ascii_case(name, browser_only)) browser_header_ = std::string(browser_only);
  }
  const bool authority = name == ":authority";
  if (!authority && !equals_ignoring_ascii_case(name, "host")) return;
  std::optional<Host>& slot = authority ? authority_ : host_;
  // Only a repeat of the same field counts as several hosts; a Host next to an :authority does
  // not, and refusal() then judges the :authority.
  if (slot) several_hosts_ = true;
  slot = Host{names_listener(value, port_), echo_capped(value)};
}

std::optional<std::string> BrowserGuard::refusal() const {
  if (browser_header_) return "browser header " + *browser_header_;
  if (several_hosts_) return std::string("more than one host");
  // HTTP/2 names the host in :authority; Host counts only without it.
  const std::optional<Host>& host = authority_ ? authority_ : host_;
  if (host && !host->names_listener) return "foreign host " + host->echo;
  return std::nullopt;
}

}  // namespace helper::http::detail
