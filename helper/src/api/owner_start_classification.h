#pragma once
// How owner-start reads the slot for one request: a pure function of the
// slot's view, the request and the helper's boot epoch.

#include <cstdint>
#include <string_view>

#include "api/params.h"
#include "core/core_slot.h"

namespace helper::api {

enum class OwnerStartDecision {
  EpochMismatch,
  StaleRejected,
  IdempotentCurrent,
  StructuralReject,
  Busy,
  Spawn,
  TakeOver,
  ReplaceV1,
};

// The name in decision records: "EpochMismatch", "StaleRejected", ...
std::string_view decision_name(OwnerStartDecision decision);

// Whether the decision starts a core (after ending whatever is in the way).
bool launches(OwnerStartDecision decision);

// The first rule that matches wins: wrong epoch; a generation below what the
// requester presented or at most what it stopped; a free or abandoned slot
// (nothing alive, no owner, or a gone owner); another owner process; an older
// or newer generation of the same owner; the same session again; or the same
// generation from another session.
OwnerStartDecision classify_owner_start(const core::SlotView& view, const OwnerStartParams& request,
                                        std::uint64_t boot_epoch);

}  // namespace helper::api
