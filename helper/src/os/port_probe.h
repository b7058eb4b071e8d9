#pragma once
// Whether something accepts TCP connections on a local port.

#include <chrono>
#include <cstdint>
#include <string>

namespace helper::os {

class PortProbe {
 public:
  virtual ~PortProbe() = default;
  // Resolves `host` and connects to each of its addresses in turn, the whole
  // within `limit`; a connection is closed at once without sending anything.
  // False when none connects in time.
  virtual bool connects(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) = 0;
};

PortProbe& real_port_probe();

}  // namespace helper::os
