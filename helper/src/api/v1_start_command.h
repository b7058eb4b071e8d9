#pragma once
// POST /start: replace whatever core runs with the one at `path`, unless an
// owner-protocol client holds the slot.

#include <string>
#include <string_view>

#include "api/command_context.h"
#include "api/params.h"
#include "api/reply.h"

namespace helper::api {

inline constexpr std::string_view kV1OwnerHeldRefusal =
    "helper: core slot is owned by another instance (W4-B owner protocol); refusing v1 request";

// The digest refusal for a file whose digest is `digest` ("" when it could
// not be read).
std::string digest_refusal_text(std::string_view digest, std::string_view accepted);

// "[ipc-out] [w4b] v1 /<command> refused: slot owned by session <id> (pid <pid>)".
std::string v1_refusal_line(std::string_view command, std::string_view session_id, std::uint32_t owner_pid);

// Blocking: hashes the file, and may wait for the old core to exit. An empty
// text reply means the new core runs.
Reply run_v1_start(const CommandContext& context, const StartParams& params);

}  // namespace helper::api
