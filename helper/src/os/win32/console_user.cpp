/*
 * Finds the security identifier of the user logged on at the physical console. It queries the
 * active console session's user token for its TokenUser entry and renders that SID as text. Any
 * failed step, including no console session or no user in it, gives nothing rather than an error.
 */
#include "os/console_user.h"

#include <windows.h>
// After <windows.h>, which they build on.
#include <sddl.h>
#include <wtsapi32.h>

#include <vector>

#include "os/win32/unique_handle.h"
#include "os/win32/wide_text.h"

namespace helper::os {
namespace {

class Win32ConsoleUser final : public ConsoleUser {
 public:
  std::optional<std::string> console_user_sid() override {
    const DWORD session = ::WTSGetActiveConsoleSessionId();
    // 0xFFFFFFFF is the value WTSGetActiveConsoleSessionId returns while no session is attached to
    // the console.
    if (session == 0xFFFFFFFF) return std::nullopt;
    HANDLE raw_token = nullptr;
    if (!::WTSQueryUserToken(session, &raw_token)) return std::nullopt;
    win32::unique_handle token(raw_token);
    if (!token) return std::nullopt;

    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (user->User.Sid == nullptr) return std::nullopt;

    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &text) || text == nullptr) return std::nullopt;
    std::string sid = win32::to_utf8(text);
    ::LocalFree(text);
    return sid;
  }
};

}  // namespace

ConsoleUser& real_console_user() {
  static Win32ConsoleUser console;
  return console;
}

}  // namespace helper::os
