#pragma once
// The handlers of POST /start, /stop, /owner-start and /owner-stop: each runs
// its command on the blocking pool and answers what it returns.

#include "api/blocking_answer.h"
#include "api/command_context.h"
#include "api/router.h"

namespace helper::api {

// `context` and what it refers to must outlive every request.
ParamsHandler<StartParams> make_start_handler(const CommandContext& context, RunBlocking run_blocking);
PlainHandler make_stop_handler(const CommandContext& context, RunBlocking run_blocking);
PeerParamsHandler<OwnerStartParams> make_owner_start_handler(const CommandContext& context, RunBlocking run_blocking);
PeerParamsHandler<OwnerStopParams> make_owner_stop_handler(const CommandContext& context, RunBlocking run_blocking);

}  // namespace helper::api
