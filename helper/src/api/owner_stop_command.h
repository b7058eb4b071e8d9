#pragma once
// POST /owner-stop: stop the core for the instance that owns it, or reclaim a
// core an earlier helper started, within about 1.6 s.

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/command_context.h"
#include "api/params.h"
#include "api/request.h"

namespace helper::api {

inline constexpr std::string_view kOwnerStopRoute = "owner-stop";

inline constexpr auto kOwnerStopBudget = std::chrono::milliseconds(1600);
// The stop of the requester's own core gets at least this, even late...
inline constexpr auto kOwnerStopTerminationFloor = std::chrono::milliseconds(300);
// ...and at most this.
inline constexpr auto kOwnerStopTerminationCap = std::chrono::milliseconds(1500);
inline constexpr auto kOwnerStopReclaimCap = std::chrono::milliseconds(1200);

// Blocking: the whole command. Returns the answer object and writes the
// decision record.
nlohmann::json run_owner_stop(const CommandContext& context, const OwnerStopParams& request,
                              const std::optional<TcpPeer>& peer);

// The answer when the command could not complete; writes the line that says so.
nlohmann::json owner_stop_join_failure(const CommandContext& context);

}  // namespace helper::api
