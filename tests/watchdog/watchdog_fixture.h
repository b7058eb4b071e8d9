#pragma once
// A watchdog on the fake OS: one console user, the Internet Settings key in a
// fake registry, marker and lock file in fake files, a fake clock, and a core
// slot on fake processes.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/core_slot.h"
#include "core/hash_jobs.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_console_user.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_locked_files.h"
#include "fakes/fake_plain_files.h"
#include "fakes/fake_port_probe.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_registry.h"
#include "os/named_thread.h"
#include "watchdog/residue_check.h"
#include "watchdog/watchdog.h"

namespace helper::watchdog::testing {

using namespace std::chrono_literals;
using helper::testing::FakePlainFiles;

inline constexpr char kSid[] = "S-1-5-21-1-2-3-1001";
inline constexpr char kOtherSid[] = "S-1-5-21-1-2-3-1002";
inline constexpr char kMarkerPath[] = "C:\\ProgramData\\Vantorel\\proxy_owner.json";
inline constexpr char kLockPath[] = "C:\\ProgramData\\Vantorel\\sessions\\S-1-5-21-1-2-3-1001\\app_alive.lock";
inline const std::string kKey = std::string(kSid) + "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Within a day of the fake clock's wall time (2026-03-01T07:05:09.042Z).
inline constexpr char kValidMarker[] =
    R"({"schema_version":2,"host":"127.0.0.1","port":7890,"proxy_server":"127.0.0.1:7890",)"
    R"("set_at":"2026-03-01T06:00:00.000Z","pid":4242})";

class LineCapture {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One world per case, so that tables can start each case afresh.
struct WatchdogWorld {
  WatchdogWorld() {
    environment.set("ProgramData", "C:\\ProgramData");
    console.set(kSid);
    files.write(kLockPath, "");
    files.write(kMarkerPath, kValidMarker);
    registry.set_dword(kKey, "ProxyEnable", 1);
    registry.set_string(kKey, "ProxyServer", u"127.0.0.1:7890");
  }

  // The GUI is seen alive once (recording the marker), then goes away.
  void observe_alive_then_die() {
    files.hold(kLockPath);
    CheckDecision decision = check_residue(watchdog, WatchdogTrigger::Periodic);
    ASSERT_TRUE(std::holds_alternative<Bail>(decision));
    ASSERT_EQ(std::get<Bail>(decision).reason, "gui-alive");
    files.hold(kLockPath, false);
    ASSERT_TRUE(watchdog.observations.look_up(kSid).has_value());
    log.take();
  }

  // The decision as text: "Clean", "Pending" or the bail reason.
  std::string check(WatchdogTrigger trigger = WatchdogTrigger::Periodic) {
    CheckDecision decision = check_residue(watchdog, trigger);
    if (std::holds_alternative<Clean>(decision)) return "Clean";
    if (std::holds_alternative<Pending>(decision)) return "Pending";
    return std::get<Bail>(decision).reason;
  }

  // A core child in the slot; `exited` decides what a 0 ms wait finds.
  void hold_core_child(bool exited) {
    processes.add(900, 1234);
    auto handle = processes.open(900, os::kProcessTerminate | os::kProcessQueryLimitedInformation | os::kSynchronize);
    ASSERT_TRUE(handle);
    core::LockedSlot slot = core::lock_core_slot(core_slot);
    core::install_core(slot, core::CoreChild{std::move(*handle), nullptr}, std::nullopt);
    if (exited) processes.exit(900);
  }

  bool slot_holds_child() {
    core::LockedSlot slot = core::lock_core_slot(core_slot);
    return slot.holds_child();
  }

  helper::testing::FakeClock clock;
  helper::testing::FakeEnvironment environment;
  helper::testing::FakeConsoleUser console;
  FakePlainFiles files;
  helper::testing::FakeRegistry registry;
  helper::testing::FakePortProbe ports;
  helper::testing::FakeProxyNotifier notifier;
  helper::testing::FakeProcesses processes{clock};
  helper::testing::FakeLockedFiles locked_files;
  core::HashJobTable hash_jobs;
  core::CoreContext core_context{
      processes, locked_files, clock, hash_jobs, os::start_named_thread, [](std::string_view) {}, std::string(64, '0')};
  core::CoreSlot core_slot{core_context};
  LineCapture log;
  Watchdog watchdog{{environment, clock, console, files, registry, ports, notifier},
                    core_slot,
                    [this](std::string_view line) { log.add(line); },
                    nullptr,
                    {},
                    {}};
};

class WatchdogTest : public ::testing::Test, public WatchdogWorld {};

}  // namespace helper::watchdog::testing
