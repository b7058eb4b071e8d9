#pragma once
// Which process owns one end of a local TCP connection, shaped like
// GetExtendedTcpTable with owning pids.

#include <cstdint>
#include <optional>

#include "os/error.h"

namespace helper::os {

// An IPv4 endpoint, address and port in host byte order.
struct TcpEndpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;

  friend bool operator==(const TcpEndpoint&, const TcpEndpoint&) = default;
  friend auto operator<=>(const TcpEndpoint&, const TcpEndpoint&) = default;
};

inline constexpr std::uint32_t kLoopbackAddress = 0x7F000001;

class TcpConnections {
 public:
  virtual ~TcpConnections() = default;
  // The owning process of the connection whose local end is `local` and whose
  // remote end is `remote`; none when there is no such connection or the
  // system does not say (an owning pid of 0). An error when the table cannot
  // be read.
  virtual Result<std::optional<std::uint32_t>> owning_pid(const TcpEndpoint& local, const TcpEndpoint& remote) = 0;
};

// The real implementation (Win32 on Windows; a stand-in that knows no owners natively).
TcpConnections& real_tcp_connections();

}  // namespace helper::os
