#pragma once

#include <cstdint>
#include <string>

#include "core/core_identity.h"

namespace helper::core {

// Which desktop-app instance owns the held core.
struct OwnerRecord {
  std::string session_id;
  std::uint32_t owner_pid = 0;
  // Creation time of the owner process (100 ns units since 1601).
  std::uint64_t owner_start_time = 0;
  // The ownerGeneration under which the owner started the core.
  std::uint64_t generation = 0;
  CoreIdentity core;

  friend bool operator==(const OwnerRecord&, const OwnerRecord&) = default;
};

}  // namespace helper::core
