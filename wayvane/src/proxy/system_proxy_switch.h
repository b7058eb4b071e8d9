#pragma once
// What the two channel methods do to the user's system proxy. Each answers whether
// Windows accepted every call; WinINet in the product, a recording fake in tests.

#include <cstdint>
#include <string>
#include <vector>

namespace proxy {

class SystemProxySwitch {
 public:
  virtual ~SystemProxySwitch() = default;

  // Points the LAN settings at 127.0.0.1:`port`, bypassing `bypass_list`.
  virtual bool enable(std::int32_t port, const std::vector<std::string>& bypass_list) = 0;
  // Leaves only direct connections.
  virtual bool disable() = 0;
};

}  // namespace proxy
