#pragma once
// POST /stop: stop whatever core runs, unless an owner-protocol client holds
// the slot.

#include "api/command_context.h"
#include "api/reply.h"

namespace helper::api {

// Blocking: may wait for the core to exit. An empty text reply means no core
// runs any more (or none did).
Reply run_v1_stop(const CommandContext& context);

}  // namespace helper::api
