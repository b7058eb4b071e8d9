#pragma once
// Names one core process across helper runs.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace helper::core {

struct CoreIdentity {
  std::uint32_t pid = 0;
  // Creation time: 100 ns units since 1601-01-01 UTC, exactly as GetProcessTimes reports it.
  std::uint64_t start_time = 0;
  // The executable's final path as resolved at launch.
  std::string canonical_path;

  friend bool operator==(const CoreIdentity&, const CoreIdentity&) = default;
};

// {"canonicalPath":...,"pid":...,"startTime":...}; nlohmann::json keeps members
// sorted and writes 64-bit integers in full.
void to_json(nlohmann::json& json, const CoreIdentity& identity);

// The identity, or null for none.
nlohmann::json identity_json(const std::optional<CoreIdentity>& identity);

}  // namespace helper::core
