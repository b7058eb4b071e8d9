// wayvane's one Win32 file: WinINet and the UTF-16 conversion it needs.
#include "proxy/wininet_proxy.h"

#include <windows.h>
#include <wininet.h>

#include <climits>

namespace proxy {
namespace {

// Calls InternetSetOptionW with a null handle, so the change applies to the whole session, and
// turns its BOOL into a bool.
class WinInetOptions final : public InternetOptionSetter {
 public:
  bool set_option(std::uint32_t option, void* buffer, std::uint32_t length) override {
    return ::InternetSetOptionW(nullptr, option, buffer, length) != FALSE;
  }
};

// Binds the free EnableSystemProxy and DisableSystemProxy to the real WinINet setter; tests call
// those functions with a different setter.
class WinInetSystemProxy final : public SystemProxySwitch {
 public:
  bool enable(std::int32_t port, const std::vector<std::string>& bypass_list) override {
    return EnableSystemProxy(port, bypass_list, wininet_options());
  }
  bool disable() override { return DisableSystemProxy(wininet_options()); }
};

// Writes `options` to the LAN settings: no connection name means no dial-up or VPN entry.
bool write_lan_options(INTERNET_PER_CONN_OPTIONW* options, DWORD count, InternetOptionSetter& internet) {
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof list;
  list.pszConnection = nullptr;
  list.dwOptionCount = count;
  list.dwOptionError = 0;
  // The options array is only borrowed: it and the strings it points to must stay alive until
  // set_option returns.
  list.pOptions = options;
  return internet.set_option(INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list);
}

}  // namespace

// A single shared setter for the process; it holds no state.
InternetOptionSetter& wininet_options() {
  static WinInetOptions options;
  return options;
}

SystemProxySwitch& wininet_system_proxy() {
  static WinInetSystemProxy system_proxy;
  return system_proxy;
}

std::wstring widen_bytes(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  // The cast to signed char first makes bytes 0x80-0xFF sign-extend; for example, 0xE9 becomes
  // 0xFFE9.
  for (char byte : text) wide.push_back(static_cast<wchar_t>(static_cast<signed char>(byte)));
  return wide;
}

std::wstring Utf8ToWide(std::string_view text) {
  // Empty input returns empty without calling Windows.
  if (text.empty()) return {};
  // A length beyond int cannot be passed to Windows; treat it as a conversion that yields nothing.
  const int size = text.size() <= INT_MAX ? static_cast<int>(text.size()) : 0;
  // The first call only asks for the needed length. A result of 0 means failure and falls back to
  // widen_bytes.
  const int length = size > 0 ? ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0) : 0;
  if (length <= 0) return widen_bytes(text);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  // The second call converts into the sized buffer, and the resize keeps only the units actually
  // written.
  const int written = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  if (written <= 0) return widen_bytes(text);
  wide.resize(static_cast<std::size_t>(written));
  return wide;
}

std::wstring JoinBypassList(const std::vector<std::string>& list) {
  std::wstring joined;
  for (const auto& entry : list) {
    // A separator is added only once the string has content: {"", "a", "", "b"} joins to a;;b.
    if (!joined.empty()) joined += L';';
    joined += Utf8ToWide(entry);
  }
  return joined;
}

bool NotifyProxyChange(InternetOptionSetter& internet) {
  // Both results are stored before they are combined, so the && cannot skip the refresh when the
  // first call fails.
  const bool changed = internet.set_option(INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  const bool refreshed = internet.set_option(INTERNET_OPTION_REFRESH, nullptr, 0);
  return changed && refreshed;
}

bool EnableSystemProxy(std::int32_t port, const std::vector<std::string>& bypass_list, InternetOptionSetter& internet) {
  std::wstring server = Utf8ToWide("127.0.0.1:" + std::to_string(port));
  std::wstring bypass = JoinBypassList(bypass_list);

  // The flags are written whole, so automatic detection and a configuration script go off too.
  INTERNET_PER_CONN_OPTIONW options[3] = {};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
  options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  // server and bypass hold the text these options point to, and they live until the function
  // returns, which is after the write below.
  options[1].Value.pszValue = server.data();
  options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  options[2].Value.pszValue = bypass.data();

  const bool written = write_lan_options(options, 3, internet);
  // The notifications are sent even if the write failed, and a failed notification does not undo
  // the write.
  const bool notified = NotifyProxyChange(internet);
  return written && notified;
}

bool DisableSystemProxy(InternetOptionSetter& internet) {
  INTERNET_PER_CONN_OPTIONW option{};
  option.dwOption = INTERNET_PER_CONN_FLAGS;
  option.Value.dwValue = PROXY_TYPE_DIRECT;

  // Follows the same sequence as enable but with a single option, so the result is false if the
  // write or either notification failed.
  const bool written = write_lan_options(&option, 1, internet);
  const bool notified = NotifyProxyChange(internet);
  return written && notified;
}

}  // namespace proxy
