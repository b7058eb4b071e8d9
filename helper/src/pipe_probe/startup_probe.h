#pragma once
// The pipe probe run once at service start, its result written to helper.log.

#include <functional>
#include <string_view>

#include "pipe_probe/pipe_probe_result.h"

namespace helper::pipe_probe {

inline constexpr std::string_view kStartupBeginLine = "[startup-pipe-probe] begin";
inline constexpr std::string_view kStartupResultPrefix = "[startup-pipe-probe] result ";
inline constexpr std::string_view kSerializeFailedText = R"({"error":"probe serialize failed"})";

using FileLine = std::function<void(std::string_view message)>;
using ProbeRun = std::function<PipeProbeResult()>;

// Writes the begin line, runs the probe, writes the result line. A run that
// fails abnormally is reported as the join failure.
void run_startup_pipe_probe(const FileLine& file_log, const ProbeRun& probe);

}  // namespace helper::pipe_probe
