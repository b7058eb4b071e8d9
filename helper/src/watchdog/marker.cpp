/*
 * Reads the proxy_owner.json marker and turns it into an observation. parse_marker uses the JSON
 * parser's callback to catch repeated keys, then reads each member as an optional of the required
 * type. record_observation reads the file, capped at kMarkerMaxBytes, and parses it. It then
 * requires schema 2, complete members, a port in range, a set_at no more than 7 days old and a
 * loopback host. Only then does it log and store an Observation for the sid.
 */
#include "watchdog/marker.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "watchdog/data_paths.h"
#include "watchdog/loopback_host.h"
#include "watchdog/set_at.h"

namespace helper::watchdog {
namespace {

using Json = nlohmann::json;

// Integer member: absent, an int64, or a violation.
bool read_integer(const Json& object, const char* name, std::optional<std::int64_t>& out) {
  // Missing or null leaves out empty and still counts as valid.
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return true;
  // The parser stores non-negative numbers as unsigned, so 9223372036854775808 exceeds the int64
  // maximum and is rejected.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(value);
    return true;
  }
  if (found->is_number_integer()) {
    out = found->get<std::int64_t>();
    return true;
  }
  // Floats such as 80.0, strings and booleans are violations.
  return false;
}

bool read_string(const Json& object, const char* name, std::optional<std::string>& out) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// An absent pid prints as "?".
std::string pid_text(const std::optional<std::int64_t>& pid) { return pid ? std::to_string(*pid) : "?"; }

}  // namespace

std::optional<RawMarker> parse_marker(std::string_view text) {
  // The reader would skip a byte-order mark; the format has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;

  // One key set per open object: the same name in sibling or nested objects is allowed, and only a
  // repeat within one object is flagged.
  std::vector<std::set<std::string>> open_objects;
  bool repeated_member = false;
  auto watch_members = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        // insert reports false when the key is already in the innermost open object.
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          repeated_member = true;
        }
        break;
      default:
        break;
    }
    // Returning true keeps every value; the callback only watches.
    return true;
  };
  // With exceptions off, a syntax error or trailing text gives a discarded value instead of
  // throwing.
  Json document = Json::parse(text.begin(), text.end(), watch_members, /*allow_exceptions=*/false);
  if (document.is_discarded() || repeated_member || !document.is_object()) return std::nullopt;

  RawMarker marker;
  // Evaluation stops at the first member of the wrong type.
  if (!read_integer(document, "schema_version", marker.schema_version) || !read_string(document, "host", marker.host) ||
      !read_integer(document, "port", marker.port) || !read_string(document, "proxy_server", marker.proxy_server) ||
      !read_string(document, "set_at", marker.set_at) || !read_integer(document, "pid", marker.pid)) {
    return std::nullopt;
  }
  return marker;
}

std::int64_t wall_clock_ms(os::Clock& clock) {
  const std::uint64_t filetime = clock.system_time_filetime();
  if (filetime < os::kFiletimeUnixEpoch) return 0;
  // FILETIME counts 100-ns ticks, so dividing by 10,000 gives milliseconds: 10,000 ticks after the
  // Unix epoch give 1.
  return static_cast<std::int64_t>((filetime - os::kFiletimeUnixEpoch) / 10'000);
}

void record_observation(Watchdog& watchdog, const std::string& sid) {
  auto path = marker_path(watchdog.os.environment);
  if (!path) return;
  auto content = watchdog.os.files.read_plain_file(*path, kMarkerMaxBytes);
  // A read error or no content ends the call silently.
  if (!content || !*content) return;
  std::optional<RawMarker> marker = parse_marker(**content);
  // A marker without schema_version is ignored without a log line.
  if (!marker || !marker->schema_version) return;
  if (*marker->schema_version == 1) {
    watchdog_log(watchdog, "marker schema v1 (legacy) for user " + sid +
                               " \xE2\x80\x94 not promoted to observation; awaiting v2 GUI rewrite");
    return;
  }
  if (*marker->schema_version != 2) return;
  // The port is range-checked here, so the narrowing to 16 bits below cannot wrap.
  if (!marker->host || !marker->port || *marker->port < 1 || *marker->port > 65535 || !marker->proxy_server ||
      !marker->set_at) {
    return;
  }
  std::optional<std::int64_t> set_at = parse_set_at(*marker->set_at);
  if (!set_at) return;
  const std::int64_t now = wall_clock_ms(watchdog.os.clock);
  // A set_at in the future gives a negative age, which passes.
  if (now >= 0 && *set_at < now - kMarkerMaxAgeMs) return;
  if (!is_loopback_host(*marker->host)) return;

  watchdog_log(watchdog,
               "observed alive: sid=" + sid + " pid=" + pid_text(marker->pid) + " proxy=" + *marker->proxy_server);
  // observed_at uses the steady clock, while the age check above uses wall-clock time.
  watchdog.observations.store(sid, Observation{marker->pid, *marker->host, static_cast<std::uint16_t>(*marker->port),
                                               *marker->proxy_server, watchdog.os.clock.steady_now()});
}

}  // namespace helper::watchdog
