/*
 * Checks the argument map of a StartProxy call and returns StartProxyArguments, or the text of the
 * first problem found.
 */
#include "proxy/proxy_arguments.h"

namespace proxy {
namespace {

// Looks the key up through an EncodableValue built from it. A nullptr result means the key is
// absent, not that its value is null.
const flutter::EncodableValue* find(const flutter::EncodableMap& map, const char* key) {
  auto found = map.find(flutter::EncodableValue(key));
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

std::variant<StartProxyArguments, std::string> ParseStartProxyArguments(const flutter::EncodableValue* arguments) {
  const auto* map = arguments ? arguments->get_if<flutter::EncodableMap>() : nullptr;
  if (map == nullptr) return std::string("StartProxy requires argument map");

  const flutter::EncodableValue* port_value = find(*map, "port");
  const flutter::EncodableValue* bypass_value = find(*map, "bypassDomain");
  // A missing key is reported separately from a wrong type. A key present with a null value passes
  // here and then fails the type check below.
  if (port_value == nullptr || bypass_value == nullptr) return std::string("StartProxy requires port and bypassDomain");

  // The codec sends every integer that fits in 32 bits as one, so anything else is the wrong type.
  const auto* port = port_value->get_if<std::int32_t>();
  const auto* bypass = bypass_value->get_if<flutter::EncodableList>();
  if (port == nullptr || bypass == nullptr) return std::string("StartProxy argument types are invalid");

  // 1 and 65535 are accepted; 0 and 70000 are rejected.
  if (*port < 1 || *port > 65535) return std::string("StartProxy port must be between 1 and 65535");

  StartProxyArguments parsed{*port, {}};
  parsed.bypass_list.reserve(bypass->size());
  for (const auto& element : *bypass) {
    const auto* text = element.get_if<std::string>();
    // One element that is not a string rejects the whole call, so no partial list is returned.
    if (text == nullptr) return std::string("StartProxy bypassDomain must contain only strings");
    parsed.bypass_list.push_back(*text);
  }
  return parsed;
}

}  // namespace proxy
