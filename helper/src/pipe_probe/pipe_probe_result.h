#pragma once
// The outcome of one pipe probe run and its JSON form.

#include <optional>
#include <string>
#include <string_view>

namespace helper::pipe_probe {

struct PipeProbeResult {
  bool ok = false;
  bool listener_ok = false;
  bool client_connect_ok = false;
  bool roundtrip_ok = false;
  bool timed_out = false;
  // Written together, by set_probe_error only.
  std::optional<std::string> error_layer;
  std::optional<std::string> error;
  std::string pipe_name;

  bool operator==(const PipeProbeResult&) const = default;
};

// Records the failure unless one is recorded already: the first one wins.
void set_probe_error(PipeProbeResult& result, std::string_view layer, std::string message);

// A run refused because another is still going.
PipeProbeResult busy_probe_result();
// The route's blocking work ended abnormally.
PipeProbeResult join_failure_probe_result();

// One compact object, members in declaration order, absent texts as null;
// nothing when it cannot be written (a text that is not UTF-8).
std::optional<std::string> pipe_probe_json(const PipeProbeResult& result);

}  // namespace helper::pipe_probe
