#pragma once
// Runs a command on the blocking pool and answers what it returns, so that a
// slow disk or a long wait never occupies an HTTP worker.

#include <functional>

#include "api/reply.h"
#include "api/respond.h"

namespace helper::api {

// Hands a task to the runtime's pool of blocking threads. The pool may drop a
// task without running it (when the runtime shuts down).
using RunBlocking = std::function<void(std::function<void()> task)>;

// Runs `work` through `run_blocking` and answers its reply. When the work
// throws, or the task is dropped without running, answers `failed()` instead
// (which must not throw; it also writes whatever line says so).
void answer_from_blocking_task(const RunBlocking& run_blocking, Respond respond, std::function<Reply()> work,
                               std::function<Reply()> failed);

}  // namespace helper::api
