/*
 * Carries out owner-stop against a 1.6 s deadline. run_owner_stop refuses a wrong epoch, or a
 * request sent by another process, before the slot is touched; otherwise decide takes the slot
 * lock and follows one of three paths. The owning instance's core is terminated; with no owner and
 * no live child, an optionally named core is ended by identity once the lock is released; anything
 * else is a mismatch. Each call writes one decision record and answers with the epoch and a
 * status.
 */
#include "api/owner_stop_command.h"

#include <algorithm>

#include "api/owner_decision_record.h"
#include "api/requester_peer_check.h"
#include "core/identity_termination.h"
#include "core/termination.h"

namespace helper::api {
namespace {

using nlohmann::json;

// The outcome of one stop request, copied into the decision record.
struct Decided {
  std::string_view decision;
  std::string_view status;
  std::optional<std::string> reason;
  core::SlotSnapshot slot;
  std::optional<core::TerminationOutcome> stop;
};

bool owns_slot(const core::OwnerRecord& owner, const OwnerStopParams& request) {
  // The generation is not compared: any generation of the owner may stop it.
  return owner.session_id == request.session_id && owner.owner_pid == request.owner_pid &&
         owner.owner_start_time == request.owner_start_time;
}

// Reclaimed and NotFound get their own statuses, and every other result answers failed.
std::string_view reclaim_status(core::IdentityTerminationResult result) {
  switch (result) {
    case core::IdentityTerminationResult::Reclaimed:
      return "reclaimed";
    case core::IdentityTerminationResult::NotFound:
      return "notRunning";
    default:
      return "failed";
  }
}

Decided decide(const CommandContext& context, const OwnerStopParams& request, core::TimePoint deadline) {
  const core::CoreContext& core = context.core;
  // Reads the clock on each call, so each stage sees only the time still left.
  auto left = [&] { return core::time_left(core.clock, deadline); };
  // Marks the generation as stopped for this requester; all three slot paths call it, mismatch
  // included.
  auto mark_stopped = [&](core::LockedSlot& slot) {
    core::record_generation(slot, request.owner_pid, request.owner_start_time, request.owner_generation, true);
  };

  core::LockedSlot slot = core::lock_core_slot(context.slot);
  const core::SlotView view = core::view_slot(slot, request.owner_pid, request.owner_start_time);

  // The generation plays no part in this match; the session, pid and start time must all match.
  if (view.owner && owns_slot(*view.owner, request)) {
    mark_stopped(slot);
    Decided decided{"Stop", "stopped", std::nullopt, {}, std::nullopt};
    // The termination gets between 300 ms and 1.5 s: with 100 ms left it still gets 300 ms, and
    // with 1.6 s left it gets 1.5 s.
    decided.stop = core::terminate_core_child(
        slot, core::clamp_budget(left(), kOwnerStopTerminationFloor, kOwnerStopTerminationCap));
    if (decided.stop && !decided.stop->confirmed_exit()) {
      // The core may still run: it stays held, with its owner; ask again.
      decided.status = "failed";
      decided.reason = "terminateNotConfirmed";
    } else {
      // Only a confirmed exit, or no outcome at all, removes the owner record.
      core::take_owner_record(slot, false);
    }
    decided.slot = core::snapshot_slot(slot);
    return decided;
  }

  if (!view.owner && !view.core_child_alive) {
    mark_stopped(slot);
    // With no core named there is nothing to end, and the snapshot shows the slot as it was found.
    if (!request.core) return {"NotRunning", "notRunning", std::nullopt, core::snapshot_slot(slot), std::nullopt};
    // The named core is outside the slot; ending it must not hold the lock.
    { core::LockedSlot released = std::move(slot); }
    const auto result =
        core::terminate_core_by_identity(core, *request.core, std::min<core::Duration>(left(), kOwnerStopReclaimCap));
    // The slot is reported as Empty without being read again, since the lock is no longer held.
    core::SlotSnapshot empty;
    empty.state = core::SlotSnapshot::State::Empty;
    return {"Reclaim", reclaim_status(result), std::string(core::word(result)), empty, std::nullopt};
  }

  // Reached when another instance owns the slot, or a child lives with no owner record; the
  // requester's generation is still marked stopped.
  mark_stopped(slot);
  return {"Mismatch", "mismatch", std::nullopt, core::snapshot_slot(slot), std::nullopt};
}

DecisionRecord record_for(const OwnerStopParams& request, std::uint64_t epoch, const Decided& decided) {
  DecisionRecord record;
  record.route = kOwnerStopRoute;
  record.decision = decided.decision;
  record.helper_boot_epoch = epoch;
  record.reason = decided.reason;
  record.status = decided.status;
  record.generation = request.owner_generation;
  record.owner_pid = request.owner_pid;
  record.owner_start_time = request.owner_start_time;
  record.session_id = request.session_id;
  record.slot = decided.slot;
  record.stop = decided.stop;
  return record;
}

}  // namespace

json run_owner_stop(const CommandContext& context, const OwnerStopParams& request, const std::optional<TcpPeer>& peer) {
  const core::TimePoint deadline = context.core.clock.steady_now() + kOwnerStopBudget;
  const std::uint64_t epoch = context.boot_epoch();

  Decided decided;
  if (request.expected_helper_boot_epoch != epoch) {
    decided = {"EpochMismatch", "epochMismatch", std::nullopt, {}, std::nullopt};
  } else if (sent_by_another_process(context.tcp_connections, peer, request.owner_pid, kOwnerStopRoute,
                                     context.core.log)) {
    // Refused before the slot: a stranger must not mark the owner's generations.
    decided = {"Mismatch", "mismatch", std::string(kRequesterNotPeer), {}, std::nullopt};
  } else {
    decided = decide(context, request, deadline);
  }
  context.core.log(decision_record_line(record_for(request, epoch, decided)));

  json answer = {{"helperBootEpoch", epoch}, {"status", decided.status}};
  // The reason goes into the answer except for Stop, whose terminateNotConfirmed reason appears
  // only in the record.
  if (decided.reason && decided.decision != "Stop") answer["reason"] = *decided.reason;
  return answer;
}

// Does not touch the slot, and always answers failed with helperTaskJoinFailed.
json owner_stop_join_failure(const CommandContext& context) {
  const std::uint64_t epoch = context.boot_epoch();
  context.core.log(join_failure_line(kOwnerStopRoute, "failed"));
  return {{"helperBootEpoch", epoch}, {"reason", "helperTaskJoinFailed"}, {"status", "failed"}};
}

}  // namespace helper::api
