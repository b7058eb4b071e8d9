// The extended TCP table against a real loopback connection (run under Wine,
// which reports owning pid 0 for every row: there the owner reads as unknown).
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include "os/tcp_connections.h"

namespace helper::os {
namespace {

TcpEndpoint endpoint_of(SOCKET socket, bool peer) {
  sockaddr_in address{};
  int size = sizeof address;
  const int got = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size)
                       : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  if (got != 0) return {};
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

class Win32TcpConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);
    const TcpEndpoint listening = endpoint_of(listener_, false);
    address.sin_port = htons(listening.port);
    client_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    server_ = ::accept(listener_, nullptr, nullptr);
    ASSERT_NE(server_, INVALID_SOCKET);
  }
  void TearDown() override {
    for (SOCKET socket : {server_, client_, listener_}) {
      if (socket != INVALID_SOCKET) ::closesocket(socket);
    }
    ::WSACleanup();
  }

  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  SOCKET server_ = INVALID_SOCKET;
};

TEST_F(Win32TcpConnectionsTest, TheClientEndBelongsToThisProcessOrToNobodyKnown) {
  auto owner = real_tcp_connections().owning_pid(endpoint_of(client_, false), endpoint_of(client_, true));
  ASSERT_TRUE(owner) << owner.error().text;
  // Windows names this process; Wine names none.
  if (owner->has_value()) {
    EXPECT_EQ(**owner, ::GetCurrentProcessId());
  }
}

TEST_F(Win32TcpConnectionsTest, AConnectionThatDoesNotExistHasNoOwner) {
  TcpEndpoint nowhere = endpoint_of(client_, false);
  nowhere.port = static_cast<std::uint16_t>(nowhere.port ^ 0x5A5A);
  auto owner = real_tcp_connections().owning_pid(nowhere, endpoint_of(client_, true));
  ASSERT_TRUE(owner) << owner.error().text;
  EXPECT_FALSE(owner->has_value());
}

}  // namespace
}  // namespace helper::os
