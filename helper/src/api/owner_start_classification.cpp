/*
 * Maps a slot view and an owner-start request to one decision, and names each decision for the
 * log. classify_owner_start checks in a fixed order and returns at the first match: the boot
 * epoch, the requester's generation watermarks, whether the slot is free or abandoned, the owner's
 * process identity, and finally generation and session against the owner record. launches marks
 * the three decisions that end in starting a core.
 */
#include "api/owner_start_classification.h"

namespace helper::api {

std::string_view decision_name(OwnerStartDecision decision) {
  switch (decision) {
    case OwnerStartDecision::EpochMismatch:
      return "EpochMismatch";
    case OwnerStartDecision::StaleRejected:
      return "StaleRejected";
    case OwnerStartDecision::IdempotentCurrent:
      return "IdempotentCurrent";
    case OwnerStartDecision::StructuralReject:
      return "StructuralReject";
    case OwnerStartDecision::Busy:
      return "Busy";
    case OwnerStartDecision::Spawn:
      return "Spawn";
    case OwnerStartDecision::TakeOver:
      return "TakeOver";
    case OwnerStartDecision::ReplaceV1:
      return "ReplaceV1";
  }
  // Reached only for a value outside the enumerators, which then gets an empty name.
  return "";
}

bool launches(OwnerStartDecision decision) {
  return decision == OwnerStartDecision::Spawn || decision == OwnerStartDecision::TakeOver ||
         decision == OwnerStartDecision::ReplaceV1;
}

OwnerStartDecision classify_owner_start(const core::SlotView& view, const OwnerStartParams& request,
                                        std::uint64_t boot_epoch) {
  if (request.expected_helper_boot_epoch != boot_epoch) return OwnerStartDecision::EpochMismatch;
  // Generation 0 always lands here: the stopped watermark is at least 0.
  if (request.owner_generation < view.requester.highest_generation ||
      request.owner_generation <= view.requester.highest_stopped_generation) {
    return OwnerStartDecision::StaleRejected;
  }
  // An owner whose liveness is Gone counts as abandoning the slot even while its core child still
  // lives.
  const bool owner_gone = view.owner && view.owner_liveness == core::Liveness::Gone;
  if (!view.owner || !view.core_child_alive || owner_gone) {
    // No live child gives Spawn whatever the owner; a live child with a gone owner gives TakeOver;
    // a live child with no owner record gives ReplaceV1.
    if (!view.core_child_alive) return OwnerStartDecision::Spawn;
    return view.owner ? OwnerStartDecision::TakeOver : OwnerStartDecision::ReplaceV1;
  }
  const core::OwnerRecord& owner = *view.owner;
  // From here on the slot holds a live child and an owner not known to be gone; a different pid or
  // start time means another app instance holds it.
  if (owner.owner_pid != request.owner_pid || owner.owner_start_time != request.owner_start_time) {
    return OwnerStartDecision::Busy;
  }
  // Same owner process: for an owner at generation 5, a request at 4 is StaleRejected, one at 6 is
  // TakeOver, and one at 5 is IdempotentCurrent only when the session also matches.
  if (request.owner_generation < owner.generation) return OwnerStartDecision::StaleRejected;
  if (request.owner_generation > owner.generation) return OwnerStartDecision::TakeOver;
  if (owner.session_id == request.session_id) return OwnerStartDecision::IdempotentCurrent;
  return OwnerStartDecision::StructuralReject;
}

}  // namespace helper::api
