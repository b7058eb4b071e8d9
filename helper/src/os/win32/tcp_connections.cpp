// Connection owners from the extended TCP table (IPv4, connections only).
#include "os/tcp_connections.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

namespace helper::os {
namespace {

constexpr ULONG kFirstGuess = 64 * 1024;

// The table's ports sit in network byte order in the low 16 bits.
std::uint16_t row_port(DWORD port) { return ntohs(static_cast<u_short>(port & 0xFFFF)); }

class Win32TcpConnections final : public TcpConnections {
 public:
  Result<std::optional<std::uint32_t>> owning_pid(const TcpEndpoint& local, const TcpEndpoint& remote) override {
    // Each call builds the whole table (tens of milliseconds under Wine), so the
    // first guess fits a few thousand connections and a size query is rare.
    // The client end is never a listener: connections only.
    std::vector<unsigned char> buffer;
    ULONG size = kFirstGuess;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between a size answer and the next read: a few rounds.
    for (int round = 0; round < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++round) {
      buffer.resize(size);
      size = static_cast<ULONG>(buffer.size());
      status = ::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (status != NO_ERROR) return unexpected(make_error(status));

    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if (ntohl(row.dwLocalAddr) != local.address || row_port(row.dwLocalPort) != local.port) continue;
      if (ntohl(row.dwRemoteAddr) != remote.address || row_port(row.dwRemotePort) != remote.port) continue;
      // Some systems (Wine) report 0 for every row: unknown, not an owner.
      if (row.dwOwningPid == 0) return std::optional<std::uint32_t>{};
      return std::optional<std::uint32_t>{row.dwOwningPid};
    }
    return std::optional<std::uint32_t>{};
  }
};

}  // namespace

TcpConnections& real_tcp_connections() {
  static Win32TcpConnections connections;
  return connections;
}

}  // namespace helper::os
