#pragma once
// Refuses requests that a web page can make. Every browser on the machine is a
// loopback client acting for whatever page it shows; the desktop application
// and other programs send no Origin or Sec-Fetch-* header, and name this
// listener (or nothing) as the host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace helper::http::detail {

class BrowserGuard {
 public:
  explicit BrowserGuard(std::uint16_t listener_port) : port_(listener_port) {}

  // One request header as received; `name` in any letter case, ":authority"
  // for the HTTP/2 pseudo-header.
  void header(std::string_view name, std::string_view value);

  // Which rule refuses the request, or nothing when it passes. Echoes at most
  // 64 bytes of a header value.
  std::optional<std::string> refusal() const;

 private:
  struct Host {
    bool names_listener;
    std::string echo;
  };
  std::uint16_t port_;
  std::optional<std::string> browser_header_;  // the first browser-only header's name
  std::optional<Host> authority_;
  std::optional<Host> host_;
  bool several_hosts_ = false;
};

// 64 bytes at most of `text`, bytes outside printable ASCII as '?', for log
// lines and answers that echo what a client sent.
std::string echo_capped(std::string_view text);

}  // namespace helper::http::detail
