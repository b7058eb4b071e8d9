#pragma once
// The slot as decision log records show it.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace helper::core {

struct SlotSnapshot {
  enum class State { NotExamined, Empty, OwnerlessChild, Owned };
  State state = State::NotExamined;
  // OwnerlessChild.
  std::uint32_t child_pid = 0;
  // Owned: the owner record, with at most 8 characters of the session id.
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;
  std::string session_prefix;
  std::uint64_t generation = 0;
  std::uint32_t core_pid = 0;
  std::uint64_t core_start_time = 0;

  friend bool operator==(const SlotSnapshot&, const SlotSnapshot&) = default;
};

// {"state":"notExamined"|"empty"|"ownerlessChild"|"owned", ...the members of that state}.
void to_json(nlohmann::json& json, const SlotSnapshot& snapshot);

// The first 8 Unicode scalar values of a session id: all a log record may show.
std::string session_prefix(std::string_view session_id);

}  // namespace helper::core
