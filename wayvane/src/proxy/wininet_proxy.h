#pragma once
// The system proxy switch on WinINet: the LAN per-connection settings of the current
// user, followed by the settings-changed and refresh notifications.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/system_proxy_switch.h"

namespace proxy {

// InternetSetOptionW without an Internet handle, i.e. for the whole user session.
class InternetOptionSetter {
 public:
  virtual ~InternetOptionSetter() = default;
  virtual bool set_option(std::uint32_t option, void* buffer, std::uint32_t length) = 0;
};

InternetOptionSetter& wininet_options();

// UTF-8 to UTF-16; invalid sequences become U+FFFD. Should Windows convert nothing,
// the text is widened byte by byte instead (see widen_bytes).
std::wstring Utf8ToWide(std::string_view text);
// One UTF-16 unit per byte by sign extension: 0x00-0x7F unchanged, 0x80-0xFF to 0xFF80-0xFFFF.
std::wstring widen_bytes(std::string_view text);

// The entries joined with ";" as given: nothing trimmed, removed or added. Empty
// entries before the first non-empty one vanish; later ones leave empty slots.
std::wstring JoinBypassList(const std::vector<std::string>& list);

// Settings-changed, then refresh; both are always sent. True if both succeeded.
bool NotifyProxyChange(InternetOptionSetter& internet);

// Flags direct + proxy, server 127.0.0.1:<port>, the joined bypass list; then the
// notifications. True only if all three calls succeeded; nothing is rolled back.
bool EnableSystemProxy(std::int32_t port, const std::vector<std::string>& bypass_list, InternetOptionSetter& internet);
// Flags direct only; server and bypass stay as they were. Then the notifications.
bool DisableSystemProxy(InternetOptionSetter& internet);

// The two functions above on the real WinINet, for the plug-in.
SystemProxySwitch& wininet_system_proxy();

}  // namespace proxy
