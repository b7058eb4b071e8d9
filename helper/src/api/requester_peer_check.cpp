#include "api/requester_peer_check.h"

#include <string>

namespace helper::api {

bool sent_by_another_process(os::TcpConnections& connections, const std::optional<TcpPeer>& peer,
                             std::uint32_t owner_pid, std::string_view route, const core::LogSink& log) {
  if (!peer) return false;
  // The client's row: its local end is the request's peer address, its remote
  // end the listener.
  auto owner = connections.owning_pid(peer->client, peer->server);
  if (!owner) {
    std::string line = "[ipc-out] [w4b] ";
    line += route;
    line += ": the requester's connection owner could not be read: " + owner.error().text;
    log(line);
    return false;
  }
  return owner->has_value() && **owner != owner_pid;
}

}  // namespace helper::api
