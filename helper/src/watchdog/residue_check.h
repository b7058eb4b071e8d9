#pragma once
// Whether the console user's proxy setting is the residue of a dead application.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "watchdog/watchdog.h"

namespace helper::watchdog {

enum class WatchdogTrigger { Startup, Periodic, Shutdown };
std::string_view trigger_name(WatchdogTrigger trigger);

inline constexpr std::chrono::seconds kObservationFreshFor{300};
inline constexpr std::chrono::seconds kConfirmationWait{30};
inline constexpr std::chrono::milliseconds kPortProbeLimit{100};

// HKEY_USERS\<sid>\ this.
inline constexpr std::string_view kInternetSettingsPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
std::string user_proxy_key(const std::string& sid);

struct Clean {
  std::string sid;
  std::optional<std::int64_t> pid;
  SteadyTime observed_at;
};
struct Bail {
  std::string reason;
};
struct Pending {};
using CheckDecision = std::variant<Clean, Bail, Pending>;

CheckDecision check_residue(Watchdog& watchdog, WatchdogTrigger trigger);

// Drops the user's observation, then the pending residue if it is theirs.
void forget_user(Watchdog& watchdog, const std::string& sid);

// Whether something accepts connections on host:port, within 100 ms.
bool port_in_use(Watchdog& watchdog, const std::string& host, std::uint16_t port);

}  // namespace helper::watchdog
