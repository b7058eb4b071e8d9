#pragma once
// What the core commands work on: the core manager, the one slot, the
// connection owner lookup and the helper's boot epoch. The composition root
// passes the real ones; tests pass fakes.

#include <cstdint>
#include <functional>

#include "core/core_context.h"
#include "core/core_slot.h"
#include "os/tcp_connections.h"

namespace helper::api {

struct CommandContext {
  const core::CoreContext& core;
  core::CoreSlot& slot;
  os::TcpConnections& tcp_connections;
  std::function<std::uint64_t()> boot_epoch;
};

}  // namespace helper::api
