// The watchdog's Win32 layer for real (run under Wine): the console user, the
// lock probe against another process, registry values in HKEY_USERS\<sid>,
// marker reads and deletion, and the clean-up's write.
#include <windows.h>

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/core_slot.h"
#include "core/hash_jobs.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_locked_files.h"
#include "fakes/fake_processes.h"
#include "os/system.h"
#include "watchdog/gui_lock.h"
#include "watchdog/registry_values.h"
#include "watchdog/residue_check.h"
#include "watchdog/watchdog_pass.h"

namespace helper::watchdog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wine's one user; Windows gives the real console user's SID.
constexpr char kWineSid[] = "S-1-5-21-0-0-0-1000";

// Each char is widened to one wchar_t by value, so the result has the same characters only for
// ASCII input; the SID and registry key names used here are ASCII.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Each test gets a fresh temporary root, and the fake environment's ProgramData points there, so
// the watchdog's session and marker paths resolve inside it. The Watchdog runs against the real
// Win32 console user, files, registry, port probe and proxy notifier, while the clock, processes
// and core side are fakes.
class Win32WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // A random suffix keeps concurrent or leftover runs from sharing one directory.
    root_ = fs::temp_directory_path() / ("helper-watchdog-test-" + std::to_string(random()));
    // The sessions/<sid> folder is created up front so tests can write the lock file straight into
    // it.
    fs::create_directories(root_ / "Vantorel" / "sessions" / kWineSid);
    environment_.set("ProgramData", root_.string());
  }
  void TearDown() override {
    // hProcess is non-null only after hold_in_other_process started a holder. The holder keeps the
    // lock file open without sharing, so it is ended and waited for (up to 10 s) before
    // remove_all.
    if (holder_.hProcess != nullptr) {
      ::TerminateProcess(holder_.hProcess, 0);
      ::WaitForSingleObject(holder_.hProcess, 10000);
      ::CloseHandle(holder_.hProcess);
      ::CloseHandle(holder_.hThread);
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Path of the app_alive.lock that probe_gui_lock checks for the Wine SID.
  fs::path lock_path() const { return root_ / "Vantorel" / "sessions" / kWineSid / "app_alive.lock"; }

  // Another process holds `path` without sharing.
  void hold_in_other_process(const fs::path& path) {
    // Program and path are quoted so spaces in either survive command-line parsing. The string is
    // mutable because CreateProcessW may write into its command-line buffer.
    std::wstring command = L"\"" + wide(LOCK_HOLDER_PATH) + L"\" \"" + path.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &holder_));
    // The holder signals that it has the file open by creating "<path>.ready". Polling every 10 ms
    // with a 30 s limit fails the test instead of hanging if that never happens.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(path.string() + ".ready")) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the holder never took the file";
      std::this_thread::sleep_for(10ms);
    }
  }

  helper::testing::FakeEnvironment environment_;
  helper::testing::FakeClock clock_;
  // processes_ takes clock_, which is declared above it, so clock_ is already constructed when
  // processes_ is.
  helper::testing::FakeProcesses processes_{clock_};
  helper::testing::FakeLockedFiles locked_files_;
  core::HashJobTable hash_jobs_;
  // The core context gets the fakes, the real thread starter and a log callback that discards its
  // text.
  core::CoreContext core_context_{processes_,          locked_files_,          clock_,
                                  hash_jobs_,          os::start_named_thread, [](std::string_view) {},
                                  std::string(64, '0')};
  core::CoreSlot core_slot_{core_context_};
  // Each line the watchdog logs, in order; the clean-up test matches it.
  std::vector<std::string> lines_;
  // Declared after every member it refers to, so all of them exist when it is constructed. Its log
  // callback appends to lines_.
  Watchdog watchdog_{{environment_, clock_, os::real_console_user(), os::real_plain_files(), os::real_registry(),
                      os::real_port_probe(), os::real_proxy_settings_notifier()},
                     core_slot_,
                     [this](std::string_view line) { lines_.emplace_back(line); },
                     nullptr,
                     {},
                     {}};
  fs::path root_;
  // Zero-initialized so TearDown can tell whether a holder process was started.
  PROCESS_INFORMATION holder_{};
};

TEST_F(Win32WatchdogTest, TheConsoleUserIsWinesOneUser) {
  // Windows: the SID of whoever is logged on at the console (nothing at the logon screen).
  EXPECT_EQ(os::real_console_user().console_user_sid(), kWineSid);
}

// The probe is checked in three states in turn: no file gives Absent, a file nobody holds gives
// NotHeld, and a file another process holds without sharing gives Held.
TEST_F(Win32WatchdogTest, TheLockProbeSeesAbsentNotHeldAndHeldByAnotherProcess) {
  EXPECT_EQ(probe_gui_lock(watchdog_, kWineSid), LockProbeResult::Absent);
  std::ofstream(lock_path()) << "x";
  EXPECT_EQ(probe_gui_lock(watchdog_, kWineSid), LockProbeResult::NotHeld);
  EXPECT_TRUE(fs::exists(lock_path()));
  // The file was written as the single byte "x", so a size of 1 shows the probe neither truncated
  // nor rewrote it.
  EXPECT_EQ(fs::file_size(lock_path()), 1u) << "the probe leaves the file unchanged";
  hold_in_other_process(lock_path());
  EXPECT_EQ(probe_gui_lock(watchdog_, kWineSid), LockProbeResult::Held);
}

// A directory at the lock path is reported as absent. The file read succeeds with no content: the
// outer Result is set and the inner optional is empty. Delete refuses, and the directory survives.
TEST_F(Win32WatchdogTest, AFolderWhereTheLockFileShouldBeCountsAsAbsent) {
  fs::create_directories(lock_path());
  EXPECT_EQ(probe_gui_lock(watchdog_, kWineSid), LockProbeResult::Absent);
  auto read = os::real_plain_files().read_plain_file(lock_path().string(), 100);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  EXPECT_FALSE(os::real_plain_files().delete_plain_file(lock_path().string()));
  EXPECT_TRUE(fs::is_directory(lock_path()));
}

// The marker holds 7 bytes. A cap of 100 returns them, while a cap of 3 gives no content rather
// than an error. After deletion, a read again succeeds with no content.
TEST_F(Win32WatchdogTest, PlainFilesAreReadWithinTheirCapAndDeletedThroughTheirHandle) {
  const fs::path marker = root_ / "Vantorel" / "proxy_owner.json";
  std::ofstream(marker, std::ios::binary) << "{\"a\":1}";
  auto read = os::real_plain_files().read_plain_file(marker.string(), 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::optional<std::string>("{\"a\":1}"));
  read = os::real_plain_files().read_plain_file(marker.string(), 3);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read) << "larger than the cap";
  EXPECT_TRUE(os::real_plain_files().delete_plain_file(marker.string()));
  EXPECT_FALSE(fs::exists(marker));
  read = os::real_plain_files().read_plain_file(marker.string(), 100);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
}

// Creates HKEY_USERS\<sid>\Software\VantorelWatchdogTest with raw Win32 calls before each test and
// deletes it afterwards. Values written with set() are read back through os::real_registry.
class Win32RegistryTest : public Win32WatchdogTest {
 protected:
  void SetUp() override {
    Win32WatchdogTest::SetUp();
    ASSERT_EQ(::RegCreateKeyExW(HKEY_USERS, wide(key_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_handle_,
                                nullptr),
              ERROR_SUCCESS);
  }
  // The handle is closed before the key is deleted, and the base TearDown runs last to clean up
  // files and any holder process.
  void TearDown() override {
    ::RegCloseKey(key_handle_);
    ::RegDeleteKeyW(HKEY_USERS, wide(key_).c_str());
    Win32WatchdogTest::TearDown();
  }
  // size is in bytes, and for strings it includes the terminating wide characters.
  void set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(::RegSetValueExW(key_handle_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  // Opens the key afresh through the real registry for each read. EXPECT_TRUE is used because
  // gtest's ASSERT macros need a function returning void.
  os::Result<os::RegistryValue> read(const std::string& name) {
    auto key = os::real_registry().open_users_key(key_, os::RegistryAccess::QueryValue);
    EXPECT_TRUE(key);
    return (*key)->query_value(name);
  }

  std::string key_ = std::string(kWineSid) + "\\Software\\VantorelWatchdogTest";
  HKEY key_handle_ = nullptr;
};

// Each registry value type goes through the watchdog's readers. The big-endian bytes 0,0,0,1 read
// as 1, and REG_EXPAND_SZ comes back unexpanded. REG_MULTI_SZ entries are joined with a newline,
// and a 5000-character value must still read whole.
TEST_F(Win32RegistryTest, EachValueTypeReadsAsTheWatchdogExpects) {
  const DWORD one = 1;
  const unsigned char big_endian_one[4] = {0, 0, 0, 1};
  const wchar_t text[] = L"127.0.0.1:7890";
  const wchar_t expand[] = L"%TEMP%\\x";
  // sizeof multi is 10 bytes: a, NUL, b, NUL plus the literal's own NUL, giving the double
  // terminator REG_MULTI_SZ needs.
  const wchar_t multi[] = L"a\0b\0";
  const std::wstring long_text(5000, L'x');
  set(L"Dword", REG_DWORD, &one, 4);
  set(L"BigEndian", REG_DWORD_BIG_ENDIAN, big_endian_one, 4);
  set(L"Text", REG_SZ, text, sizeof text);
  set(L"Expand", REG_EXPAND_SZ, expand, sizeof expand);
  set(L"Multi", REG_MULTI_SZ, multi, sizeof multi);
  set(L"Long", REG_SZ, long_text.c_str(), static_cast<DWORD>((long_text.size() + 1) * 2));

  EXPECT_EQ(dword_value(read("Dword")), 1u);
  EXPECT_EQ(dword_value(read("BigEndian")), 1u);
  EXPECT_EQ(string_value(read("Text")), "127.0.0.1:7890");
  EXPECT_EQ(string_value(read("Expand")), "%TEMP%\\x");
  EXPECT_EQ(string_value(read("Multi")), "a\nb");
  EXPECT_EQ(string_value(read("Long")), std::string(5000, 'x')) << "a value larger than the first buffer";
  auto missing = read("Missing");
  ASSERT_FALSE(missing);
  // 2 is ERROR_FILE_NOT_FOUND, the Win32 code for a missing value.
  EXPECT_EQ(missing.error().code, 2u);
  // A key that does not exist makes the open itself fail, rather than giving a key whose reads
  // fail.
  EXPECT_FALSE(
      os::real_registry().open_users_key(std::string(kWineSid) + "\\NoSuchKey\\Here", os::RegistryAccess::QueryValue));
}

// ProxyEnable=1 and a ProxyServer are set, along with the owner marker. Cleaning must then set
// ProxyEnable to 0 as a DWORD, keep ProxyServer, delete the marker and log one line.
TEST_F(Win32RegistryTest, TheCleanUpWritesProxyEnable0AndLeavesProxyServer) {
  const std::string settings = user_proxy_key(kWineSid);
  HKEY key = nullptr;
  ASSERT_EQ(
      ::RegCreateKeyExW(HKEY_USERS, wide(settings).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const DWORD one = 1;
  const wchar_t server[] = L"127.0.0.1:7890";
  ASSERT_EQ(::RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server), sizeof server),
            ERROR_SUCCESS);
  const fs::path marker = root_ / "Vantorel" / "proxy_owner.json";
  std::ofstream(marker) << "{}";

  // The fake clock does not advance, so "observed alive" is exactly 1500 ms and the line reads
  // "1500ms ago pid=77".
  clean_residue(watchdog_, kWineSid, clock_.steady_now() - 1500ms, 77, "direct");
  EXPECT_THAT(lines_, ::testing::ElementsAre("[watchdog] cleaned ProxyEnable=0 (direct): observed alive 1500ms ago "
                                             "pid=77"));
  // value starts at 1, so a read that left it untouched could not pass as 0.
  DWORD value = 1;
  DWORD type = 0;
  DWORD size = sizeof value;
  ASSERT_EQ(::RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 0u);
  // 64 wide chars (128 bytes) hold the 15-wchar server string, and zero-filling keeps the result
  // terminated.
  wchar_t kept[64] = {};
  size = sizeof kept;
  ASSERT_EQ(::RegQueryValueExW(key, L"ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(kept), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(kept, server);
  EXPECT_FALSE(fs::exists(marker));
  ::RegCloseKey(key);
}

}  // namespace
}  // namespace helper::watchdog
