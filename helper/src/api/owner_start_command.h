#pragma once
// POST /owner-start: start the core for one desktop-app instance, arbitrating
// with the instance that holds the slot, within 2.4 s.

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/command_context.h"
#include "api/params.h"
#include "api/request.h"

namespace helper::api {

inline constexpr std::string_view kOwnerStartRoute = "owner-start";

inline constexpr auto kOwnerStartBudget = std::chrono::milliseconds(2400);
inline constexpr auto kOwnerStartHashCap = std::chrono::milliseconds(1200);
inline constexpr auto kOwnerStartStaleCoreCap = std::chrono::milliseconds(1200);
inline constexpr auto kOwnerStartTakeoverCap = std::chrono::milliseconds(1500);

// Blocking: the whole command, from the moment it is called. Returns the
// answer object; writes the decision record (none for "started").
nlohmann::json run_owner_start(const CommandContext& context, const OwnerStartParams& request,
                               const std::optional<TcpPeer>& peer);

// The answer when the command could not complete; writes the line that says so.
nlohmann::json owner_start_join_failure(const CommandContext& context);

}  // namespace helper::api
