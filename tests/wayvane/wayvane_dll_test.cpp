// The real wayvane.dll, loaded next to the engine stand-in and driven over the
// "proxy" channel as the desktop application's Dart code drives it.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/dart_side.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using wayvane_test::Engine;
using wayvane_test::Reply;

// The path, under HKEY_CURRENT_USER, of the values the plug-in writes and these tests read back.
constexpr wchar_t kInternetSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The tests treat the presence of Wine's wine_get_version export in ntdll.dll as running under
// Wine.
bool running_under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// One value of the user's Internet Settings, or its absence.
struct RegistryValue {
  // Stays false when the value is absent or could not be read, and write_value then deletes the
  // value on restore.
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Reads in two passes: the first asks only for the size, and the second reads into a buffer of
// that size and trims to the size returned. RRF_NOEXPAND keeps REG_EXPAND_SZ text unexpanded, so
// the value can be written back exactly as it was.
RegistryValue read_value(const wchar_t* name) {
  RegistryValue value;
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr,
                     &size) != ERROR_SUCCESS) {
    return value;
  }
  value.data.resize(size);
  if (::RegGetValueW(HKEY_CURRENT_USER, kInternetSettings, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                     value.data.data(), &size) == ERROR_SUCCESS) {
    value.present = true;
    value.data.resize(size);
  }
  return value;
}

// Restores one saved value: an absent value is deleted, and a present one is rewritten with its
// original type and raw bytes. Errors are not reported.
void write_value(const wchar_t* name, const RegistryValue& value) {
  if (!value.present) {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kInternetSettings, name);
    return;
  }
  ::RegSetKeyValueW(HKEY_CURRENT_USER, kInternetSettings, name, value.type, value.data.data(),
                    static_cast<DWORD>(value.data.size()));
}

// Returns nullopt unless the value is present, is REG_DWORD and is exactly four bytes long.
std::optional<DWORD> proxy_enable() {
  RegistryValue value = read_value(L"ProxyEnable");
  if (!value.present || value.type != REG_DWORD || value.data.size() != sizeof(DWORD)) return std::nullopt;
  return *reinterpret_cast<const DWORD*>(value.data.data());
}

// Returns a text no real server has when the value is absent or not REG_SZ, so a failed comparison
// still prints something readable. The stored data ends in its terminator, which ends the wstring.
std::wstring proxy_server() {
  RegistryValue value = read_value(L"ProxyServer");
  if (!value.present || value.type != REG_SZ) return L"<missing>";
  return std::wstring(reinterpret_cast<const wchar_t*>(value.data.data()));
}

void set_proxy_enable(DWORD enable) {
  ::RegSetKeyValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyEnable", REG_DWORD, &enable, sizeof enable);
}

// The size includes the terminator: "elsewhere:1" has 11 characters and is written as 24 bytes.
void set_proxy_server(const std::wstring& server) {
  ::RegSetKeyValueW(HKEY_CURRENT_USER, kInternetSettings, L"ProxyServer", REG_SZ, server.c_str(),
                    static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
}

// Builds the map StartProxy reads, with "port" and "bypassDomain" as keys.
EncodableValue start_arguments(EncodableValue port, EncodableList bypass) {
  return EncodableValue(EncodableMap{{EncodableValue("port"), std::move(port)},
                                     {EncodableValue("bypassDomain"), EncodableValue(std::move(bypass))}});
}

// Loads the DLL once for the whole suite, and saves and restores the registry values around each
// test.
class WayvaneDllTest : public ::testing::Test {
 protected:
  using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef);

  // The module is loaded once and never freed. If the export is missing, register_ stays null, and
  // SetUp reports that in every test.
  static void SetUpTestSuite() {
    // Found in the test's own folder, where wayvane.dll binds to the engine stand-in already loaded.
    module_ = ::LoadLibraryW(L"wayvane.dll");
    if (module_ != nullptr) {
      // Through void(*)(), the type GCC accepts as "any function".
      auto entry = reinterpret_cast<void (*)()>(::GetProcAddress(module_, "WayvaneCApiRegisterWithRegistrar"));
      // Converted from the generic function pointer to the registrar signature the export is
      // called with.
      register_ = reinterpret_cast<RegisterFunction>(entry);
    }
  }

  // The settings are the user's (the prefix's, under Wine) and other tests read them: put them back.
  // Windows also keeps a binary copy under Connections, which this does not restore.
  void SetUp() override {
    // Failing here, with the Win32 error code, stops each test before it calls a null register_.
    ASSERT_NE(module_, nullptr) << "LoadLibraryW(wayvane.dll) failed: " << ::GetLastError();
    ASSERT_NE(register_, nullptr) << "WayvaneCApiRegisterWithRegistrar is not exported";
    // Snapshots the values before the test body changes them. TearDown writes them back by index,
    // so saved_[i] always belongs to kSavedValues[i].
    for (const wchar_t* name : kSavedValues) saved_.push_back(read_value(name));
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) write_value(kSavedValues[i], saved_[i]);
  }

  // Each test sets its registry starting state first and only then registers, so the plug-in
  // starts from known values.
  void register_plugin(Engine& engine) { register_(engine.registrar()); }

  // Windows answers true when every call was accepted. Wine's WinINet refuses
  // INTERNET_OPTION_REFRESH without a handle (12018) although the settings were
  // written, so there the honest answer is false.
  static EncodableValue accepted() { return EncodableValue(!running_under_wine()); }

  // ProxyOverride is saved too, even though no test reads it, because StartProxy may write the
  // bypass list there.
  static constexpr const wchar_t* kSavedValues[] = {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"};
  static inline HMODULE module_ = nullptr;
  static inline RegisterFunction register_ = nullptr;
  std::vector<RegistryValue> saved_;
};

// The starting values differ from what StartProxy writes, so each change is visible. StopProxy is
// then given a list argument, which it does not reject.
TEST_F(WayvaneDllTest, StartProxyPointsTheUserAtTheLocalPortAndStopProxySwitchesItOff) {
  set_proxy_enable(0);
  set_proxy_server(L"elsewhere:1");
  Engine engine;
  register_plugin(engine);

  Reply started = engine.call("proxy", "StartProxy", start_arguments(EncodableValue(std::int32_t{7890}), {}));
  ASSERT_EQ(started.kind, Reply::Kind::kSuccess);
  EXPECT_EQ(started.value, accepted());
  EXPECT_EQ(proxy_enable(), DWORD{1});
  EXPECT_EQ(proxy_server(), L"127.0.0.1:7890");
  // Wine drops the bypass list (ProxyOverride); Windows stores it with the server.

  Reply stopped = engine.call("proxy", "StopProxy", EncodableValue(EncodableList{EncodableValue("ignored")}));
  ASSERT_EQ(stopped.kind, Reply::Kind::kSuccess);
  EXPECT_EQ(stopped.value, accepted());
  EXPECT_EQ(proxy_enable(), DWORD{0});
  EXPECT_EQ(proxy_server(), L"127.0.0.1:7890") << "StopProxy leaves the server text as StartProxy wrote it";
}

// ProxyEnable starts at 1 with no earlier StartProxy, and StopProxy must still write 0.
TEST_F(WayvaneDllTest, StopProxyWithoutStartProxyStillSwitchesToDirect) {
  set_proxy_enable(1);
  Engine engine;
  register_plugin(engine);

  Reply stopped = engine.call("proxy", "StopProxy");
  ASSERT_EQ(stopped.kind, Reply::Kind::kSuccess);
  EXPECT_EQ(stopped.value, accepted());
  EXPECT_EQ(proxy_enable(), DWORD{0});
}

// Every case must be a bad_args error with null details. Because the registry is checked only
// after all the cases, any write by any case would show. 65536 is one above the highest port.
TEST_F(WayvaneDllTest, InvalidArgumentsAreABadArgsErrorAndWriteNothing) {
  set_proxy_enable(0);
  set_proxy_server(L"untouched:1");
  Engine engine;
  register_plugin(engine);

  struct Case {
    const char* name;
    EncodableValue arguments;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"port 65536", start_arguments(EncodableValue(std::int32_t{65536}), {}),
       "StartProxy port must be between 1 and 65535"},
      {"port as text", start_arguments(EncodableValue("7890"), {}), "StartProxy argument types are invalid"},
      {"a number in the list", start_arguments(EncodableValue(std::int32_t{7890}), {EncodableValue(std::int32_t{1})}),
       "StartProxy bypassDomain must contain only strings"},
      {"no arguments", EncodableValue(), "StartProxy requires argument map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = engine.call("proxy", "StartProxy", c.arguments);
    ASSERT_EQ(reply.kind, Reply::Kind::kError);
    EXPECT_EQ(reply.code, "bad_args");
    EXPECT_EQ(reply.message, EncodableValue(c.message));
    EXPECT_TRUE(reply.details.IsNull());
  }
  EXPECT_EQ(proxy_enable(), DWORD{0});
  EXPECT_EQ(proxy_server(), L"untouched:1");
}

// "stopproxy" differs from "StopProxy" only by case, so method names are matched exactly. The raw
// bytes do not decode as a call. The repeated-answer count staying at zero means no message was
// answered twice.
TEST_F(WayvaneDllTest, UnknownMethodsAndUndecodableMessagesAreNotImplemented) {
  set_proxy_enable(1);
  Engine engine;
  register_plugin(engine);

  EXPECT_EQ(engine.call("proxy", "stopproxy").kind, Reply::Kind::kNotImplemented);
  EXPECT_EQ(engine.call("proxy", "Restart").kind, Reply::Kind::kNotImplemented);
  EXPECT_EQ(wayvane_test::decode_reply(engine.send("proxy", {0xFF, 0x00})).kind, Reply::Kind::kNotImplemented);
  EXPECT_EQ(proxy_enable(), DWORD{1}) << "nothing was written";
  EXPECT_EQ(engine.repeated_answers(), 0u);
}

// Each engine registers its own plug-in. Shutting down the first runs only its destruction
// handlers, so the second still answers, and a third engine created afterwards gets a working
// plug-in of its own.
TEST_F(WayvaneDllTest, EachEngineGetsItsOwnPluginForItsWholeLife) {
  Engine first;
  Engine second;
  register_plugin(first);
  register_plugin(second);
  EXPECT_TRUE(first.has_receiver("proxy"));
  EXPECT_TRUE(second.has_receiver("proxy"));

  first.shut_down();
  EXPECT_EQ(second.call("proxy", "StopProxy").kind, Reply::Kind::kSuccess) << "the other engine's plug-in stays";

  // A new engine, possibly at the old one's address, gets a fresh registrar and plug-in.
  Engine third;
  register_plugin(third);
  EXPECT_EQ(third.call("proxy", "StopProxy").kind, Reply::Kind::kSuccess);
}

}  // namespace
