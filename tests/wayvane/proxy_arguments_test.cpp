// The checks on "StartProxy" arguments, in their order: the first failure names the message.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "proxy/proxy_arguments.h"
#include "support/dart_side.h"

namespace proxy {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Builds an EncodableList of strings; for example, strings({}) is an empty list.
EncodableValue strings(std::initializer_list<const char*> texts) {
  EncodableList list;
  for (const char* text : texts) list.emplace_back(text);
  return EncodableValue(std::move(list));
}

// A map with just the two keys the parser requires, each given the value passed in.
EncodableValue start_arguments(EncodableValue port, EncodableValue bypass) {
  return EncodableValue(
      EncodableMap{{EncodableValue("port"), std::move(port)}, {EncodableValue("bypassDomain"), std::move(bypass)}});
}

// The refusal texts, listed in the order the parser checks: map, keys, types, port range, list
// elements.
const std::string kNeedsMap = "StartProxy requires argument map";
const std::string kNeedsKeys = "StartProxy requires port and bypassDomain";
const std::string kBadTypes = "StartProxy argument types are invalid";
const std::string kBadPort = "StartProxy port must be between 1 and 65535";
const std::string kBadElement = "StartProxy bypassDomain must contain only strings";

// Each case fails at a known check, and the parser must name the first one failed. For example,
// port 0 with a null bypassDomain fails on types before range.
TEST(ParseStartProxyArgumentsTest, RefusesWithTheFirstFailedCheck) {
  struct Case {
    const char* name;
    std::optional<EncodableValue> arguments;  // nullopt: the call carried none
    std::string message;
  };
  const EncodableValue valid_port(std::int32_t{7890});
  // The cases show that keys match case-sensitively ("Port" is missing). They also show the port
  // must be an int32, since text, double and int64 are all refused.
  const std::vector<Case> cases = {
      {"no arguments", std::nullopt, kNeedsMap},
      {"null arguments", EncodableValue(), kNeedsMap},
      {"a list", strings({"port", "bypassDomain"}), kNeedsMap},
      {"no bypassDomain", EncodableValue(EncodableMap{{EncodableValue("port"), valid_port}}), kNeedsKeys},
      {"no port", EncodableValue(EncodableMap{{EncodableValue("bypassDomain"), strings({})}}), kNeedsKeys},
      {"keys differ in case",
       EncodableValue(
           EncodableMap{{EncodableValue("Port"), valid_port}, {EncodableValue("bypassDomain"), strings({})}}),
       kNeedsKeys},
      {"port as text", start_arguments(EncodableValue("7890"), strings({})), kBadTypes},
      {"port as double", start_arguments(EncodableValue(7890.0), strings({})), kBadTypes},
      {"port as int64", start_arguments(EncodableValue(std::int64_t{7890}), strings({})), kBadTypes},
      {"bypassDomain as text", start_arguments(valid_port, EncodableValue("localhost")), kBadTypes},
      // Types are checked before the range, so a wrong type wins over a bad port.
      {"bad port and bad bypass type", start_arguments(EncodableValue(std::int32_t{0}), EncodableValue()), kBadTypes},
      {"port 0", start_arguments(EncodableValue(std::int32_t{0}), strings({})), kBadPort},
      {"port 65536", start_arguments(EncodableValue(std::int32_t{65536}), strings({})), kBadPort},
      {"negative port", start_arguments(EncodableValue(std::int32_t{-1}), strings({})), kBadPort},
      {"port range checked before elements",
       start_arguments(EncodableValue(std::int32_t{0}), EncodableValue(EncodableList{EncodableValue(std::int32_t{1})})),
       kBadPort},
      {"a number in the list",
       start_arguments(valid_port, EncodableValue(EncodableList{EncodableValue("a"), EncodableValue(std::int32_t{1})})),
       kBadElement},
      {"a null in the list", start_arguments(valid_port, EncodableValue(EncodableList{EncodableValue()})), kBadElement},
  };
  // SCOPED_TRACE adds the case name to any failure reported in this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // nullopt becomes a null pointer, which is how a call without arguments reaches the parser.
    auto parsed = ParseStartProxyArguments(c.arguments ? &*c.arguments : nullptr);
    const auto* message = std::get_if<std::string>(&parsed);
    // An accepted case holds no string, and this ASSERT then ends the whole test.
    ASSERT_NE(message, nullptr) << "accepted";
    EXPECT_EQ(*message, c.message);
  }
}

// The range bounds 1 and 65535 are accepted. The bypass list comes back unchanged: order,
// duplicates and empty strings all kept.
TEST(ParseStartProxyArgumentsTest, AcceptsTheWholePortRangeAndKeepsTheListAsGiven) {
  struct Case {
    std::int32_t port;
    EncodableValue bypass;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {1, strings({}), {}},
      {65535, strings({"localhost", "127.*"}), {"localhost", "127.*"}},
      {7890, strings({"", "a", "", "b", ""}), {"", "a", "", "b", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EncodableValue arguments = start_arguments(EncodableValue(c.port), c.bypass);
    // An extra key with an int64 value is added to show that keys other than the two required ones
    // are neither required nor type-checked.
    arguments.get_if<EncodableMap>()->emplace(EncodableValue("ignored"), EncodableValue(std::int64_t{1}));
    auto parsed = ParseStartProxyArguments(&arguments);
    const auto* valid = std::get_if<StartProxyArguments>(&parsed);
    // On refusal, the parser's message is printed with the failure.
    ASSERT_NE(valid, nullptr) << std::get<std::string>(parsed);
    EXPECT_EQ(valid->port, c.port);
    EXPECT_EQ(valid->bypass_list, c.expected);
  }
}

}  // namespace
}  // namespace proxy
