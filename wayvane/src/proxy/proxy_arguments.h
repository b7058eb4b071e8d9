#pragma once
// The arguments of "StartProxy", checked before anything is written.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "flutter/encodable_value.h"

namespace proxy {

struct StartProxyArguments {
  std::int32_t port = 0;
  std::vector<std::string> bypass_list;
};

// The port and bypass list, or the message of the first check that failed.
// `arguments` is null when the call carried none.
std::variant<StartProxyArguments, std::string> ParseStartProxyArguments(const flutter::EncodableValue* arguments);

}  // namespace proxy
