/*
 * Runs the pass steps on top of check_residue and carries out the clean-up it asks for. begin_pass
 * acts on the first decision: it cleans at once, logs a bail, or asks the loop for a confirmation.
 * confirm_pass repeats the check and acts only on Clean. clean_residue writes ProxyEnable 0,
 * notifies WinINet and logs. Only then does it delete the marker and drop the user's observation
 * and all pending residue. shutdown_watchdog_pass refreshes the observation first, because the
 * shutdown check skips the lock probe.
 */
#include "watchdog/watchdog_pass.h"

#include "watchdog/data_paths.h"
#include "watchdog/gui_lock.h"
#include "watchdog/marker.h"

namespace helper::watchdog {
namespace {

// An unknown pid is logged as "?".
std::string pid_text(const std::optional<std::int64_t>& pid) { return pid ? std::to_string(*pid) : "?"; }

void delete_marker(Watchdog& watchdog) {
  auto path = marker_path(watchdog.os.environment);
  // A missing or undeletable marker changes nothing here.
  if (path) (void)watchdog.os.files.delete_plain_file(*path);
}

}  // namespace

void clean_residue(Watchdog& watchdog, const std::string& sid, SteadyTime observed_at,
                   const std::optional<std::int64_t>& pid, std::string_view reason) {
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(watchdog.os.clock.steady_now() - observed_at);
  auto key = watchdog.os.registry.open_users_key(user_proxy_key(sid), os::RegistryAccess::SetValue);
  // A failed open is folded into the same error path as a failed write. Both log and leave the
  // observation and pending residue for a later pass.
  os::Result<void> written = key ? (*key)->set_dword("ProxyEnable", 0) : os::Result<void>(unexpected(key.error()));
  if (!written) {
    watchdog_log(watchdog,
                 "cleanup failed (" + std::string(reason) + ") pid=" + pid_text(pid) + ": " + written.error().text);
    return;
  }
  // The notification is sent only after the write succeeds.
  watchdog.os.notifier.notify_settings_changed();
  key->reset();
  watchdog_log(watchdog, "cleaned ProxyEnable=0 (" + std::string(reason) + "): observed alive " +
                             std::to_string(age.count()) + "ms ago pid=" + pid_text(pid));
  delete_marker(watchdog);
  watchdog.observations.remove(sid);
  // clear() drops pending residue for every user, unlike forget_user, which clears only this
  // user's.
  watchdog.pending.clear();
}

PassStep begin_pass(Watchdog& watchdog, WatchdogTrigger trigger) {
  CheckDecision decision = check_residue(watchdog, trigger);
  if (auto* clean = std::get_if<Clean>(&decision)) {
    clean_residue(watchdog, clean->sid, clean->observed_at, clean->pid, "direct");
    return PassStep::Done;
  }
  if (auto* bail = std::get_if<Bail>(&decision)) {
    // These two bails are not logged, so a pass with no console user or with the proxy off writes
    // nothing.
    if (bail->reason != "ProxyEnable=0" && bail->reason != "no-console-user") {
      watchdog_log(watchdog, "bail(" + std::string(trigger_name(trigger)) + "): " + bail->reason);
    }
    return PassStep::Done;
  }
  watchdog_log(watchdog,
               "pending(" + std::string(trigger_name(trigger)) + "): residue suspected, awaiting 30s confirmation");
  return PassStep::AwaitConfirmation;
}

void confirm_pass(Watchdog& watchdog, WatchdogTrigger trigger) {
  CheckDecision decision = check_residue(watchdog, trigger);
  if (auto* clean = std::get_if<Clean>(&decision)) {
    clean_residue(watchdog, clean->sid, clean->observed_at, clean->pid, "after-confirmation");
  }
}

void shutdown_watchdog_pass(Watchdog& watchdog) {
  // check_residue skips the lock probe under Shutdown, so a still-held lock must be recorded here,
  // before the check.
  if (auto sid = console_user_sid(watchdog); sid && probe_gui_lock(watchdog, *sid) == LockProbeResult::Held) {
    record_observation(watchdog, *sid);
  }
  // The shutdown trigger never asks for confirmation.
  (void)begin_pass(watchdog, WatchdogTrigger::Shutdown);
}

}  // namespace helper::watchdog
