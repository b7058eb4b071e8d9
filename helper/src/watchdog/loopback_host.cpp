/*
 * Lowercases the host, then accepts four fixed names or a dotted address that starts with 127 and
 * whose parts are each checked as an octet.
 */
#include "watchdog/loopback_host.h"

#include <string>

#include "os/text_case.h"

namespace helper::watchdog {
namespace {

// Accepts a leading '+' and leading zeros. The value is checked after each digit, so it cannot
// overflow: "+08" passes, "256" fails.
bool is_octet(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return false;
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  const std::string lower = os::to_lower_case(host);
  if (lower == "localhost" || lower == "loopback" || lower == "::1" || lower == "0:0:0:0:0:0:0:1") return true;
  std::string_view rest(lower);
  if (rest.substr(0, 4) != "127.") return false;
  int parts = 0;
  for (;;) {
    const std::size_t dot = rest.find('.');
    if (!is_octet(rest.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace helper::watchdog
