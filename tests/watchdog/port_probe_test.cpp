// The port probe against real loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "os/port_probe.h"

namespace helper::os {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

TEST(PortProbe, ConnectsToAListenerAndNotToAClosedPort) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, read back on the next line.
  tcp::acceptor listener(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto port = listener.local_endpoint().port();
  EXPECT_TRUE(real_port_probe().connects("127.0.0.1", port, 100ms));
  EXPECT_TRUE(real_port_probe().connects("localhost", port, 100ms)) << "each resolved address is tried";
  // With the acceptor closed nothing listens on the port, so the probes below should be refused.
  listener.close();

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(real_port_probe().connects("127.0.0.1", port, 100ms));
  EXPECT_FALSE(real_port_probe().connects("::1", port, 100ms));
  // The 30 s ceiling only catches a probe that hangs instead of failing within its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

}  // namespace
}  // namespace helper::os
