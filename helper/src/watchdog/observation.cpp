/*
 * Holds two pieces of shared watchdog state, each under its own mutex. One is a table of the
 * latest observation per sid. The other is a single pending-residue record that confirms only when
 * the same sid and proxy are reported again after a delay.
 */
#include "watchdog/observation.h"

namespace helper::watchdog {

void ObservationTable::store(const std::string& sid, Observation observation) {
  std::lock_guard lock(mutex_);
  // insert_or_assign replaces an earlier observation for the same sid.
  entries_.insert_or_assign(sid, std::move(observation));
}

std::optional<Observation> ObservationTable::look_up(const std::string& sid) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(sid);
  if (found == entries_.end()) return std::nullopt;
  // Returns a copy, so the caller holds no lock afterwards.
  return found->second;
}

void ObservationTable::remove(const std::string& sid) {
  std::lock_guard lock(mutex_);
  entries_.erase(sid);
}

bool PendingResidue::confirm_or_replace(const std::string& sid, const std::string& proxy_server, SteadyTime now,
                                        std::chrono::steady_clock::duration confirm_after) {
  std::lock_guard lock(mutex_);
  // With since = 10 s and confirm_after = 30 s, a call at 45 s confirms and clears the record. A
  // call at 20 s, or one with another sid or proxy, replaces the record and restarts the wait.
  if (record_ && record_->sid == sid && record_->proxy_server == proxy_server && now >= record_->since &&
      now - record_->since >= confirm_after) {
    record_.reset();
    return true;
  }
  record_ = PendingRecord{sid, proxy_server, now};
  return false;
}

void PendingResidue::clear_for(const std::string& sid) {
  std::lock_guard lock(mutex_);
  // A record belonging to another sid is left in place.
  if (record_ && record_->sid == sid) record_.reset();
}

void PendingResidue::clear() {
  std::lock_guard lock(mutex_);
  record_.reset();
}

std::optional<PendingRecord> PendingResidue::peek() const {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace helper::watchdog
