#pragma once
// GET /pipe-probe: one probe run on the blocking pool, its result as JSON.

#include <functional>

#include "api/router.h"
#include "pipe_probe/pipe_probe_result.h"

namespace helper::api {

// Runs a task on a thread meant for blocking work.
using BlockingRunner = std::function<void(std::function<void()> task)>;

// 200 with the result's JSON for every outcome; 500 with an empty body when
// the JSON cannot be written.
Reply pipe_probe_reply(const pipe_probe::PipeProbeResult& result);

// A run that ends abnormally is answered with the join-failure result.
PlainHandler make_pipe_probe_handler(BlockingRunner run_blocking, std::function<pipe_probe::PipeProbeResult()> probe);

}  // namespace helper::api
