/*
 * Tests whether a TCP connection to a host and port can be made within a time limit. The host is
 * resolved, and its addresses are tried in turn against one shared deadline. Each attempt uses a
 * non-blocking socket and waits in select. The Socket wrapper closes the socket on every return
 * path.
 */
#include "os/port_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace helper::os {
namespace {

// Closes the held socket on destruction; copying is deleted so the socket is closed once.
class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

bool try_connect(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  Socket socket(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
  if (socket.get() == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return false;
  // A non-blocking connect can succeed at once; otherwise WSAEWOULDBLOCK means the attempt is
  // still in progress.
  if (::connect(socket.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
  // All addresses share one deadline, so a later address may get no time at all.
  if (left <= 0) return false;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.get(), &writable);
  FD_SET(socket.get(), &failed);
  // Splits the remaining microseconds, e.g. 1500000 becomes 1 second and 500000 microseconds.
  timeval timeout{static_cast<long>(left / 1'000'000), static_cast<long>(left % 1'000'000)};
  // Winsock ignores the first argument; a result of 0 (timed out) or below 0 (error) means no
  // connection.
  if (::select(0, nullptr, &writable, &failed, &timeout) <= 0) return false;
  // A failed non-blocking connect is signalled in the exception set, so a socket marked there does
  // not count even if it is writable.
  return FD_ISSET(socket.get(), &writable) && !FD_ISSET(socket.get(), &failed);
}

class Win32PortProbe final : public PortProbe {
 public:
  bool connects(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    static std::once_flag started;
    std::call_once(started, [] {
      WSADATA data{};
      (void)::WSAStartup(MAKEWORD(2, 2), &data);
    });
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool connected = false;
    // Stops at the first address that connects.
    for (addrinfo* address = found; address != nullptr && !connected; address = address->ai_next) {
      connected = try_connect(*address, deadline);
    }
    ::freeaddrinfo(found);
    return connected;
  }
};

}  // namespace

PortProbe& real_port_probe() {
  static Win32PortProbe probe;
  return probe;
}

}  // namespace helper::os
