/*
 * Builds and serialises PipeProbeResult. set_probe_error keeps only the first failure recorded,
 * the two factories make results that carry only an error, and pipe_probe_json writes every field
 * into one ordered JSON object.
 */
#include "pipe_probe/pipe_probe_result.h"

#include <nlohmann/json.hpp>

namespace helper::pipe_probe {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void set_probe_error(PipeProbeResult& result, std::string_view layer, std::string message) {
  // Only the layer is tested, because both fields are set together here; a later failure, such as
  // a timeout after a roundtrip error, leaves the first one in place.
  if (result.error_layer) return;
  result.error_layer = std::string(layer);
  result.error = std::move(message);
}

PipeProbeResult busy_probe_result() {
  PipeProbeResult result;
  set_probe_error(result, "busy", "another pipe probe is still running");
  return result;
}

PipeProbeResult join_failure_probe_result() {
  PipeProbeResult result;
  set_probe_error(result, "join", "probe worker join error");
  return result;
}

std::optional<std::string> pipe_probe_json(const PipeProbeResult& result) {
  // dump throws on strings that are not valid UTF-8; the catch turns that, and any other
  // exception, into an empty result.
  try {
    nlohmann::ordered_json json;
    json["ok"] = result.ok;
    json["listener_ok"] = result.listener_ok;
    json["client_connect_ok"] = result.client_connect_ok;
    json["roundtrip_ok"] = result.roundtrip_ok;
    json["timed_out"] = result.timed_out;
    json["error_layer"] = optional_text(result.error_layer);
    json["error"] = optional_text(result.error);
    json["pipe_name"] = result.pipe_name;
    return json.dump();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace helper::pipe_probe
