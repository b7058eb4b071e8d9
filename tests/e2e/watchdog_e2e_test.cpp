// The watchdog of helper.exe under Wine with its shipped timing: a desktop
// application stand-in sets the user's proxy through the real wayvane.dll,
// holds its lock file and writes its marker. While it runs, nothing is
// switched off; once it dies, the helper switches the proxy off and removes
// the marker.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "service_harness.h"
#include "wine_session.h"

namespace helper::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kService = "VantorelHelperService";
const std::string kHelperExe = std::string(E2E_WINDOWS_BUILD_DIR) + "/helper/src/app/helper.exe";
const std::string kDesktopApp = E2E_DESKTOP_APP;
constexpr int kAppPort = 47981;
const std::string kSettingsKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class WatchdogE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kHelperExe)) << kHelperExe << " is missing: build the windows preset first";
    ASSERT_TRUE(fs::exists(kDesktopApp)) << kDesktopApp << " is missing: build the windows preset first";
    std::string error;
    ASSERT_TRUE(wine_.start(&error)) << error;
    // Wine 8 gives a service ProgramData=C:\users\Public (user programs get
    // C:\ProgramData); the application must meet the service in its folder.
    data_ = wine_.prefix() + "/drive_c/users/Public/Vantorel";
    fs::create_directories(data_);
    for (const char* name : {"proxy_owner.json", "die", "desktop_app.ready"}) fs::remove(data_ + "/" + name);
    log_start_ = read_file(data_ + "/helper.log").size();
    services_.emplace(wine_);
    ASSERT_TRUE(services_->create(kService, wine_.windows_path(kHelperExe)));
  }
  void TearDown() override {
    std::ofstream(data_ + "/die").flush();
    if (app_.valid()) app_.wait_for(60s);
    services_.reset();
  }

  // What the service logged since this test began.
  std::string log() const { return read_file(data_ + "/helper.log").substr(log_start_); }
  // Polls until the log holds `text`.
  bool logged_within(const std::string& text, std::chrono::seconds bound) const {
    const auto limit = std::chrono::steady_clock::now() + bound;
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(500ms);
    }
    return true;
  }
  std::string registry_value(const std::string& name) const {
    return wine_.wine({"reg", "query", kSettingsKey, "/v", name}, 60s).out;
  }

  WineSession wine_{E2E_WINEPREFIX};
  std::optional<ServiceHarness> services_;
  std::string data_;
  std::size_t log_start_ = 0;
  std::future<CommandResult> app_;
};

TEST_F(WatchdogE2eTest, ALiveApplicationKeepsItsProxyAndADeadOnesProxyIsSwitchedOff) {
  ASSERT_TRUE(services_->start(kService));
  ASSERT_TRUE(services_->wait_for_state(kService, ServiceState::Running, 60s));

  // The application runs until told to die; it lives in the same prefix so
  // that its share mode counts for the service.
  app_ = std::async(std::launch::async, [this] {
    return wine_.wine({wine_.windows_path(kDesktopApp), "C:\\users\\Public", std::to_string(kAppPort)}, 600s);
  });
  const auto ready_limit = std::chrono::steady_clock::now() + 120s;
  while (!fs::exists(data_ + "/desktop_app.ready")) {
    ASSERT_EQ(app_.wait_for(0s), std::future_status::timeout) << "the application ended: " << app_.get().err;
    ASSERT_LT(std::chrono::steady_clock::now(), ready_limit) << "the application never got ready";
    std::this_thread::sleep_for(200ms);
  }
  const std::string proxy_server = "127.0.0.1:" + std::to_string(kAppPort);
  ASSERT_NE(registry_value("ProxyEnable").find("0x1"), std::string::npos) << registry_value("ProxyEnable");
  ASSERT_NE(registry_value("ProxyServer").find(proxy_server), std::string::npos);

  // Alive: the first pass (a minute after start) records it, the next finds it alive again.
  ASSERT_TRUE(logged_within("[watchdog] observed alive: sid=S-1-5-21-0-0-0-1000 pid=", 150s)) << log();
  EXPECT_NE(log().find("proxy=" + proxy_server), std::string::npos) << log();
  ASSERT_TRUE(logged_within("[watchdog] bail(Periodic): gui-alive", 90s)) << log();
  EXPECT_NE(registry_value("ProxyEnable").find("0x1"), std::string::npos) << "switched off while the application ran";
  EXPECT_TRUE(fs::exists(data_ + "/proxy_owner.json"));
  EXPECT_EQ(log().find("cleaned"), std::string::npos) << log();

  // Dead: its lock and port are gone, its proxy setting and marker are left behind.
  std::ofstream(data_ + "/die").flush();
  ASSERT_EQ(app_.wait_for(60s), std::future_status::ready);
  ASSERT_TRUE(logged_within("[watchdog] cleaned ProxyEnable=0 (after-confirmation): observed alive ", 110s)) << log();
  const std::string text = log();
  EXPECT_TRUE(
      text.find("[watchdog] pending(Periodic): residue suspected, awaiting 30s confirmation") != std::string::npos ||
      text.find("[watchdog] pending(Startup): residue suspected, awaiting 30s confirmation") != std::string::npos)
      << text;
  EXPECT_NE(registry_value("ProxyEnable").find("0x0"), std::string::npos) << registry_value("ProxyEnable");
  EXPECT_NE(registry_value("ProxyServer").find(proxy_server), std::string::npos) << "ProxyServer stays";
  EXPECT_FALSE(fs::exists(data_ + "/proxy_owner.json")) << "the marker is deleted";
}

}  // namespace
}  // namespace helper::e2e
