// What wayvane hands to WinINet, watched through a recording InternetSetOptionW.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "proxy/wininet_proxy.h"

namespace proxy {
namespace {

using OptionValue = std::variant<DWORD, std::wstring>;

// One entry of the per-connection list, copied out so it can be compared after the call. The
// defaulted == compares both the option code and the value.
struct Option {
  DWORD code;
  OptionValue value;
  bool operator==(const Option&) const = default;
};

// Everything one set_option call received. list_size, lan_settings, option_error and options are
// filled only for a per-connection option with a buffer.
struct Call {
  std::uint32_t option = 0;
  bool has_buffer = false;
  std::uint32_t length = 0;
  // The per-connection option list, when there is one.
  DWORD list_size = 0;
  bool lan_settings = false;
  DWORD option_error = 0;
  std::vector<Option> options;
};

// Records each call instead of passing it to WinINet, copying everything out of the buffer during
// the call so that nothing depends on the buffer afterwards.
class RecordingInternet : public InternetOptionSetter {
 public:
  bool set_option(std::uint32_t option, void* buffer, std::uint32_t length) override {
    Call call;
    call.option = option;
    call.has_buffer = buffer != nullptr;
    call.length = length;
    if (option == INTERNET_OPTION_PER_CONNECTION_OPTION && buffer != nullptr) {
      const auto* list = static_cast<const INTERNET_PER_CONN_OPTION_LISTW*>(buffer);
      call.list_size = list->dwSize;
      call.lan_settings = list->pszConnection == nullptr;
      call.option_error = list->dwOptionError;
      for (DWORD i = 0; i < list->dwOptionCount; ++i) {
        const auto& entry = list->pOptions[i];
        // The flags entry holds a DWORD; every other entry is read as a wide string.
        if (entry.dwOption == INTERNET_PER_CONN_FLAGS) {
          call.options.push_back({entry.dwOption, entry.Value.dwValue});
        } else {
          call.options.push_back({entry.dwOption, std::wstring(entry.Value.pszValue)});
        }
      }
    }
    // The index is compared before the push, so failing_call 0 fails the first call. The default
    // SIZE_MAX means no call fails.
    const bool fails = calls.size() == failing_call;
    calls.push_back(std::move(call));
    return !fails;
  }

  std::size_t failing_call = SIZE_MAX;
  std::vector<Call> calls;
};

// Requires exactly three calls: call 1 is the settings-changed notice and call 2 the refresh, both
// with no buffer and length 0. The caller checks call 0.
void expect_notifications(const std::vector<Call>& calls) {
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].option, static_cast<std::uint32_t>(INTERNET_OPTION_SETTINGS_CHANGED));
  EXPECT_EQ(calls[2].option, static_cast<std::uint32_t>(INTERNET_OPTION_REFRESH));
  for (std::size_t i : {1, 2}) {
    EXPECT_FALSE(calls[i].has_buffer);
    EXPECT_EQ(calls[i].length, 0u);
  }
}

// Checks the list's own size field and the length passed, both equal to the structure's size, and
// dwOptionError at 0. The option entries are compared in order.
void expect_lan_list(const Call& call, std::vector<Option> options) {
  EXPECT_EQ(call.option, static_cast<std::uint32_t>(INTERNET_OPTION_PER_CONNECTION_OPTION));
  EXPECT_EQ(call.length, sizeof(INTERNET_PER_CONN_OPTION_LISTW));
  EXPECT_EQ(call.list_size, sizeof(INTERNET_PER_CONN_OPTION_LISTW));
  EXPECT_EQ(sizeof(INTERNET_PER_CONN_OPTION_LISTW), 32u) << "the list's size on 64-bit Windows";
  EXPECT_TRUE(call.lan_settings) << "no connection name: the LAN settings";
  EXPECT_EQ(call.option_error, 0u);
  EXPECT_EQ(call.options, options);
}

// PROXY_TYPE_DIRECT and PROXY_TYPE_PROXY are both set, and the two bypass items are joined with
// ';'.
TEST(WinInetProxyTest, EnableWritesFlagsServerAndBypassThenNotifies) {
  RecordingInternet internet;
  EXPECT_TRUE(EnableSystemProxy(7890, {"localhost", "127.*"}, internet));
  ASSERT_EQ(internet.calls.size(), 3u);
  expect_lan_list(internet.calls[0], {{INTERNET_PER_CONN_FLAGS, DWORD{PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY}},
                                      {INTERNET_PER_CONN_PROXY_SERVER, L"127.0.0.1:7890"},
                                      {INTERNET_PER_CONN_PROXY_BYPASS, L"localhost;127.*"}});
  expect_notifications(internet.calls);
}

// 1 and 65535 are the ends of the port range. options[1] is the server and options[2] the bypass
// list, in the same order the enable test checks.
TEST(WinInetProxyTest, ServerTextCoversThePortRangeAndAnEmptyListGivesEmptyBypass) {
  for (std::int32_t port : {1, 65535}) {
    SCOPED_TRACE(port);
    RecordingInternet internet;
    EnableSystemProxy(port, {}, internet);
    ASSERT_FALSE(internet.calls.empty());
    ASSERT_EQ(internet.calls[0].options.size(), 3u);
    EXPECT_EQ(internet.calls[0].options[1].value, OptionValue(L"127.0.0.1:" + std::to_wstring(port)));
    EXPECT_EQ(internet.calls[0].options[2].value, OptionValue(L""));
  }
}

// Disabling sends a single flags entry holding only PROXY_TYPE_DIRECT.
TEST(WinInetProxyTest, DisableWritesOnlyTheDirectFlagThenNotifies) {
  RecordingInternet internet;
  EXPECT_TRUE(DisableSystemProxy(internet));
  ASSERT_EQ(internet.calls.size(), 3u);
  expect_lan_list(internet.calls[0], {{INTERNET_PER_CONN_FLAGS, DWORD{PROXY_TYPE_DIRECT}}});
  expect_notifications(internet.calls);
}

// The failing call is set to index 0, 1 and 2 in turn. The answer must be false each time, yet
// expect_notifications still sees all three calls, so one failure does not stop the calls after
// it.
TEST(WinInetProxyTest, AnyFailedCallMakesTheAnswerFalseButEveryCallIsMade) {
  for (std::size_t failing : {0, 1, 2}) {
    SCOPED_TRACE(failing);
    RecordingInternet enable;
    enable.failing_call = failing;
    EXPECT_FALSE(EnableSystemProxy(7890, {}, enable));
    expect_notifications(enable.calls);

    RecordingInternet disable;
    disable.failing_call = failing;
    EXPECT_FALSE(DisableSystemProxy(disable));
    expect_notifications(disable.calls);
  }
}

// Traced, a ';' goes before an item only once the text so far is non-empty. So for "", "a", "",
// "b", "" the steps give "a", "a;", "a;;b" and "a;;b;", while leading empty items vanish. Spaces
// and duplicates are kept, and UTF-8 is widened.
TEST(WinInetProxyTest, BypassListIsJoinedAsGiven) {
  struct Case {
    std::vector<std::string> list;
    std::wstring joined;
  };
  const std::vector<Case> cases = {
      {{}, L""},
      {{"localhost", "127.*"}, L"localhost;127.*"},
      {{"", "", "a"}, L"a"},
      {{"", "a", "", "b", ""}, L"a;;b;"},
      {{" spaced ", "dup", "dup"}, L" spaced ;dup;dup"},
      {{"b\xC3\xBC"
        "cher.de"},
       L"b\u00FCcher.de"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinBypassList(c.list), c.joined);
  }
}

TEST(WinInetProxyTest, Utf8IsWidenedToUtf16) {
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(Utf8ToWide("127.0.0.1:7890"), L"127.0.0.1:7890");
  EXPECT_EQ(Utf8ToWide("\xE4\xBE\x8B.jp"), L"\u4F8B.jp");
  // wchar_t is 16 bits on Windows, so a four-byte UTF-8 sequence becomes two UTF-16 units.
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), L"\xD83D\xDE00") << "outside the BMP: a surrogate pair";
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            L"a\uFFFD"
            L"b")
      << "an invalid byte becomes U+FFFD";
}

// Each char is widened as a signed value, so 0x80 becomes 0xFF80 and 0xFF becomes 0xFFFF, unlike
// the UTF-8 decoding above. The explicit length 5 keeps the embedded NUL.
TEST(WinInetProxyTest, ByteWiseWideningSignExtends) {
  EXPECT_EQ(widen_bytes(std::string("A\x00\x7F\x80\xFF", 5)), (std::wstring{L'A', 0, 0x7F, 0xFF80, 0xFFFF}));
}

}  // namespace
}  // namespace proxy
