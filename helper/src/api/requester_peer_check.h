#pragma once
// The owner commands act on behalf of the process they name; this checks that
// the request really comes from that process, as far as the system tells.

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/request.h"
#include "core/core_context.h"
#include "os/tcp_connections.h"

namespace helper::api {

inline constexpr std::string_view kRequesterNotPeer = "requesterNotPeer";

// True only when the process owning the client end of the request's connection
// is known and is not `owner_pid`. Unknown owners pass: some systems (Wine)
// report none. A table that cannot be read is logged once per request and
// passes too.
bool sent_by_another_process(os::TcpConnections& connections, const std::optional<TcpPeer>& peer,
                             std::uint32_t owner_pid, std::string_view route, const core::LogSink& log);

}  // namespace helper::api
