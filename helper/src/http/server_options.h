#pragma once
// The listener's limits. The defaults are the product's; tests build the
// server with short ones.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace helper::http {

struct ServerOptions {
  // A request header that has begun must be complete within this.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  // A body being read must not go this long without a byte.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(10)};
  // A connection with no request in progress is closed after this (HTTP/2
  // ones with no open stream get GOAWAY first).
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // A reply the client does not read: a write that makes no progress this long.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
  // How long a closing connection waits for the client to stop sending, so
  // that a reset cannot destroy the answer on its way.
  std::chrono::milliseconds linger{std::chrono::seconds(1)};
  // Open connections at most. At the cap a new one replaces the connection
  // that has been idle longest, or is closed at once when none is idle.
  std::size_t max_connections = 256;
  // Where the listener writes its lines; empty: the hub log.
  std::function<void(std::string_view line)> log;
};

}  // namespace helper::http
