/*
 * Decides, for the console user, whether the enabled proxy in their Internet Settings key is left
 * over from an application that is no longer running, and answers Clean, Bail with a reason, or
 * Pending. check_residue applies its gates in a fixed order: a console user, the GUI lock probe
 * (skipped on shutdown), a prior observation, the registry values, loopback-only endpoints, an
 * unchanged ProxyServer, then a port probe and a pending confirmation. Many bails also call
 * forget_user. That drops the user's observation and pending residue, so later passes bail until a
 * new observation is recorded. The shared state is the Watchdog's observation table and pending
 * residue.
 */
#include "watchdog/residue_check.h"

#include "watchdog/gui_lock.h"
#include "watchdog/loopback_host.h"
#include "watchdog/marker.h"
#include "watchdog/proxy_server.h"
#include "watchdog/registry_values.h"

namespace helper::watchdog {
namespace {

// auto_config only records whether AutoConfigURL reads as a non-empty string.
struct ProxySettings {
  bool enabled = false;
  std::optional<std::string> proxy_server;
  bool auto_config = false;
};

// Returns nothing only when the key cannot be opened. A missing or mistyped ProxyEnable reads as
// disabled. For example, REG_DWORD 1 gives enabled, and a REG_SZ "1" gives disabled.
std::optional<ProxySettings> read_proxy_settings(Watchdog& watchdog, const std::string& sid) {
  auto key = watchdog.os.registry.open_users_key(user_proxy_key(sid), os::RegistryAccess::QueryValue);
  if (!key) return std::nullopt;
  ProxySettings settings;
  auto enable = dword_value((*key)->query_value("ProxyEnable"));
  settings.enabled = enable && *enable != 0;
  settings.proxy_server = string_value((*key)->query_value("ProxyServer"));
  settings.auto_config = string_value((*key)->query_value("AutoConfigURL")).has_value();
  return settings;
}

// Once the user is forgotten, later passes bail on the missing observation until the lock probe
// records a new one.
CheckDecision forget_and_bail(Watchdog& watchdog, const std::string& sid, std::string reason) {
  forget_user(watchdog, sid);
  return Bail{std::move(reason)};
}

// Whether the core slot holds a live core; an exited one is reaped on the way.
bool live_core_child(Watchdog& watchdog) {
  core::LockedSlot slot = core::lock_core_slot(watchdog.core_slot);
  return core::reap_core_child(slot);
}

}  // namespace

// The final return covers values outside the three enumerators, which fall through the switch.
std::string_view trigger_name(WatchdogTrigger trigger) {
  switch (trigger) {
    case WatchdogTrigger::Startup:
      return "Startup";
    case WatchdogTrigger::Periodic:
      return "Periodic";
    case WatchdogTrigger::Shutdown:
      return "Shutdown";
  }
  return "Periodic";
}

std::string user_proxy_key(const std::string& sid) { return sid + "\\" + std::string(kInternetSettingsPath); }

void forget_user(Watchdog& watchdog, const std::string& sid) {
  watchdog.observations.remove(sid);
  watchdog.pending.clear_for(sid);
}

bool port_in_use(Watchdog& watchdog, const std::string& host, std::uint16_t port) {
  return watchdog.os.ports.connects(host, port, kPortProbeLimit);
}

CheckDecision check_residue(Watchdog& watchdog, WatchdogTrigger trigger) {
  const bool shutdown = trigger == WatchdogTrigger::Shutdown;
  std::optional<std::string> found_sid = console_user_sid(watchdog);
  if (!found_sid) return Bail{"no-console-user"};
  const std::string& sid = *found_sid;

  if (!shutdown) {
    switch (probe_gui_lock(watchdog, sid)) {
      // A held lock means the application still runs. Refreshing the observation here keeps it
      // fresh for the check after the application exits.
      case LockProbeResult::Held:
        record_observation(watchdog, sid);
        return Bail{"gui-alive"};
      // No forgetting here, so the existing observation survives a failed probe.
      case LockProbeResult::ProbeFailed:
        return Bail{"lock-probe-failed"};
      case LockProbeResult::Absent:
      case LockProbeResult::NotHeld:
        break;
    }
  }

  std::optional<Observation> observation = watchdog.observations.look_up(sid);
  // Shutdown accepts an observation of any age. Other triggers need one within
  // kObservationFreshFor: observed at 0 s and checked at 301 s, it is stale and is forgotten.
  if (shutdown) {
    if (!observation) return Bail{"no-prior-observation"};
  } else {
    const SteadyTime now = watchdog.os.clock.steady_now();
    if (!observation || now - observation->observed_at > kObservationFreshFor) {
      return forget_and_bail(watchdog, sid, "no-prior-observation-or-stale");
    }
  }

  std::optional<ProxySettings> settings = read_proxy_settings(watchdog, sid);
  // The key could not be opened: the observation is kept for a retry.
  if (!settings) return Bail{"registry-read-failed"};
  if (!settings->enabled) return forget_and_bail(watchdog, sid, "ProxyEnable=0");
  if (!settings->proxy_server) return forget_and_bail(watchdog, sid, "ProxyServer-empty");
  if (settings->auto_config) return forget_and_bail(watchdog, sid, "AutoConfigURL-set");
  const std::vector<Endpoint> endpoints = parse_proxy_server(*settings->proxy_server);
  if (endpoints.empty()) return Bail{"ProxyServer-unparsable"};
  for (const Endpoint& endpoint : endpoints) {
    // A single non-loopback endpoint is enough to forget the user.
    if (!is_loopback_host(endpoint.host)) return forget_and_bail(watchdog, sid, "non-loopback-proxy");
  }
  // The raw ProxyServer text is compared, so any textual difference counts as a change.
  if (*settings->proxy_server != observation->proxy_server) {
    return forget_and_bail(watchdog, sid, "registry-changed-since-observation");
  }

  // Shutdown cleans at once, without the port probe or confirmation.
  if (shutdown) return Clean{sid, observation->pid, observation->observed_at};

  // A port that still accepts connections is kept only while the core slot holds a live core;
  // otherwise the user is forgotten. An observed host that is not loopback skips the probe.
  if (is_loopback_host(observation->host) && port_in_use(watchdog, observation->host, observation->port)) {
    if (live_core_child(watchdog)) return Bail{"orphan-core-alive"};
    return forget_and_bail(watchdog, sid, "alien-owner-on-same-port");
  }

  const SteadyTime now = watchdog.os.clock.steady_now();
  // A false result yields Pending, which begin_pass turns into a second check after
  // kConfirmationWait.
  if (watchdog.pending.confirm_or_replace(sid, *settings->proxy_server, now, kConfirmationWait)) {
    return Clean{sid, observation->pid, observation->observed_at};
  }
  return Pending{};
}

}  // namespace helper::watchdog
