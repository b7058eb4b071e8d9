// Stand-in: Linux does not tell connection owners this way, so no owner is known
// and the requester check lets every request pass.
#include "os/tcp_connections.h"

namespace helper::os {
namespace {

class NativeTcpConnections final : public TcpConnections {
 public:
  Result<std::optional<std::uint32_t>> owning_pid(const TcpEndpoint&, const TcpEndpoint&) override {
    return std::optional<std::uint32_t>{};
  }
};

}  // namespace

TcpConnections& real_tcp_connections() {
  static NativeTcpConnections connections;
  return connections;
}

}  // namespace helper::os
