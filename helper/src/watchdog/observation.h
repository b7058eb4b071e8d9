#pragma once
// What the watchdog saw the desktop application claim while it was alive, and
// the residue it suspects: the shared state of every pass, each behind its own
// lock that is held only to copy, compare or replace.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace helper::watchdog {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Observation {
  std::optional<std::int64_t> pid;
  std::string host;
  std::uint16_t port = 0;
  std::string proxy_server;
  SteadyTime observed_at;
};

// One entry per user SID; storing replaces.
class ObservationTable {
 public:
  void store(const std::string& sid, Observation observation);
  std::optional<Observation> look_up(const std::string& sid) const;
  void remove(const std::string& sid);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Observation> entries_;
};

struct PendingRecord {
  std::string sid;
  std::string proxy_server;
  SteadyTime since;
};

// At most one suspected residue, whatever its user.
class PendingResidue {
 public:
  // True, with the record cleared, when a record for `sid` and `proxy_server`
  // is at least `confirm_after` older than `now`; otherwise the record becomes
  // {sid, proxy_server, now} and the answer is false.
  bool confirm_or_replace(const std::string& sid, const std::string& proxy_server, SteadyTime now,
                          std::chrono::steady_clock::duration confirm_after);
  // Clears the record if it belongs to `sid`.
  void clear_for(const std::string& sid);
  void clear();
  std::optional<PendingRecord> peek() const;

 private:
  mutable std::mutex mutex_;
  std::optional<PendingRecord> record_;
};

}  // namespace helper::watchdog
