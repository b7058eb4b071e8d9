#pragma once
// The JSON request bodies of the control API.

#include <cstdint>
#include <optional>
#include <string>

#include "core/core_identity.h"

namespace helper::api {

// POST /start
struct StartParams {
  std::string path;  // the executable to verify and run
  std::string arg;   // its one command-line argument

  friend bool operator==(const StartParams&, const StartParams&) = default;
};

// POST /owner-start
struct OwnerStartParams {
  std::string path;
  std::string arg;
  std::string session_id;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;  // process time of the requesting app
  std::uint64_t owner_generation = 0;
  std::uint64_t expected_helper_boot_epoch = 0;
  std::optional<core::CoreIdentity> stale_core;

  friend bool operator==(const OwnerStartParams&, const OwnerStartParams&) = default;
};

// POST /owner-stop
struct OwnerStopParams {
  std::string session_id;
  std::uint32_t owner_pid = 0;
  std::uint64_t owner_start_time = 0;
  std::uint64_t owner_generation = 0;
  std::uint64_t expected_helper_boot_epoch = 0;
  std::optional<core::CoreIdentity> core;

  friend bool operator==(const OwnerStopParams&, const OwnerStopParams&) = default;
};

}  // namespace helper::api
