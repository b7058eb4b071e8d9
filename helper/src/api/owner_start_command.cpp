/*
 * Runs one owner-start request against a single deadline. OwnerStart::run first does the checks
 * that need no slot decision (epoch, sending process, requester liveness, executable digest) and
 * answers any failure through pre_slot_refusal. It then classifies under the slot lock and records
 * the generation, ends a named stale core with the lock released, and calls decide, which locks
 * again, classifies anew and either answers directly or calls replace to end what is in the way
 * and launch. Every stage spends the smaller of its own cap and the time left, and the logging
 * happens after the lock is released.
 */
#include "api/owner_start_command.h"

#include <algorithm>

#include "api/owner_decision_record.h"
#include "api/owner_start_classification.h"
#include "api/requester_peer_check.h"
#include "core/hash_jobs.h"
#include "core/identity_termination.h"
#include "core/launch.h"
#include "core/liveness.h"
#include "core/termination.h"

namespace helper::api {
namespace {

using core::Duration;
using core::TimePoint;
using nlohmann::json;

// The two failure statuses; which one applies depends on whether a core may still be running.
constexpr std::string_view kFailedSlotEmpty = "failedSlotEmpty";
constexpr std::string_view kFailedSlotOccupied = "failedSlotOccupied";

class OwnerStart {
 public:
  // The deadline is taken from the steady clock when the object is built, so every later stage
  // draws on the same remaining time.
  OwnerStart(const CommandContext& context, const OwnerStartParams& request)
      : context_(context),
        core_(context.core),
        request_(request),
        epoch_(context.boot_epoch()),
        deadline_(core_.clock.steady_now() + kOwnerStartBudget) {}

  json run(const std::optional<TcpPeer>& peer) {
    // Checked first and with no slot read, so this record carries no slot snapshot and the answer
    // has no reason member.
    if (request_.expected_helper_boot_epoch != epoch_) {
      DecisionRecord record = record_for("EpochMismatch", "epochMismatch");
      core_.log(decision_record_line(record));
      return {{"helperBootEpoch", epoch_}, {"status", "epochMismatch"}};
    }
    if (sent_by_another_process(context_.tcp_connections, peer, request_.owner_pid, kOwnerStartRoute, core_.log)) {
      return pre_slot_refusal(kRequesterNotPeer, std::nullopt);
    }
    // Any liveness other than Alive refuses, so a requester whose state is not known to be Alive
    // is treated like a gone one.
    if (core::check_liveness(core_.processes, request_.owner_pid, request_.owner_start_time) != core::Liveness::Alive) {
      return pre_slot_refusal("requesterNotAlive", std::nullopt);
    }

    // The hash gets at most 1.2 s: with 2.3 s left it gets 1.2 s, and with 0.8 s left only 0.8 s.
    core::DigestOutcome hashed = core::bounded_file_digest(core_, request_.path, left(kOwnerStartHashCap));
    switch (hashed.kind) {
      case core::DigestOutcome::Kind::DeadlineExceeded:
        core_.log(
            "[ipc-out] [w4b] owner-start: core hash exceeded 1200ms budget -- answering from the real slot state "
            "without spawning");
        return pre_slot_refusal("hashDeadlineExceeded", std::string());
      case core::DigestOutcome::Kind::IoError:
        return pre_slot_refusal("hashIoError", std::string());
      case core::DigestOutcome::Kind::Digest:
        // A digest outside the accepted set refuses, and the answer reports the digest that was
        // computed.
        if (!core::is_accepted_digest(core_, hashed.digest())) return pre_slot_refusal("hashMismatch", hashed.digest());
        break;
    }
    // From here on `hashed` holds the file, so that what starts is what was hashed.

    OwnerStartDecision first;
    {
      // First look at the slot: the request's generation is recorded for this requester whatever
      // the decision, before the lock is released.
      core::LockedSlot slot = core::lock_core_slot(context_.slot);
      first = classify(slot);
      core::record_generation(slot, request_.owner_pid, request_.owner_start_time, request_.owner_generation, false);
    }
    std::optional<core::IdentityTerminationResult> disposition;
    // The stale core is terminated only when the first decision would launch; otherwise its
    // disposition is Unverifiable and nothing is attempted.
    if (request_.stale_core) {
      // Never under the lock: it may hash the running image.
      disposition = launches(first)
                        ? core::terminate_core_by_identity(core_, *request_.stale_core, left(kOwnerStartStaleCoreCap))
                        : core::IdentityTerminationResult::Unverifiable;
    }
    // decide reads the slot again, because it may have changed while the lock was released for the
    // stale core.
    return decide(*hashed.executable, disposition);
  }

 private:
  // For example, 900 ms left and a 1500 ms cap give 900 ms; 2 s left and the same cap give 1500
  // ms.
  Duration left(Duration cap) const { return std::min(core::time_left(core_.clock, deadline_), cap); }

  OwnerStartDecision classify(core::LockedSlot& slot) const {
    return classify_owner_start(core::view_slot(slot, request_.owner_pid, request_.owner_start_time), request_, epoch_);
  }

  // Fills only the request's fields; each caller adds the reason, the slot snapshot and any
  // outcomes.
  DecisionRecord record_for(std::string_view decision, std::string_view status) const {
    DecisionRecord record;
    record.route = kOwnerStartRoute;
    record.decision = decision;
    record.helper_boot_epoch = epoch_;
    record.status = status;
    record.generation = request_.owner_generation;
    record.owner_pid = request_.owner_pid;
    record.owner_start_time = request_.owner_start_time;
    record.session_id = request_.session_id;
    return record;
  }

  // A refusal before the slot is examined: the slot is only read, for the
  // answer's status and the record.
  json pre_slot_refusal(std::string_view reason, const std::optional<std::string>& actual_sha256) {
    // The lock is taken only to read: on this path no generation is recorded and nothing is ended.
    core::SlotSnapshot snapshot;
    bool child_alive = false;
    {
      core::LockedSlot slot = core::lock_core_slot(context_.slot);
      child_alive = core::view_slot(slot, request_.owner_pid, request_.owner_start_time).core_child_alive;
      snapshot = core::snapshot_slot(slot);
    }
    // An empty slot with no staleCore gives failedSlotEmpty; a live child, or a named stale core
    // that was never examined, gives failedSlotOccupied.
    const std::string_view status = child_alive || request_.stale_core ? kFailedSlotOccupied : kFailedSlotEmpty;
    json answer = {{"helperBootEpoch", epoch_}, {"reason", reason}, {"status", status}};
    if (request_.stale_core) answer["staleCoreDisposition"] = "notExamined";
    if (actual_sha256) answer["actualSha256"] = *actual_sha256;

    DecisionRecord record = record_for("PreSlotRefusal", status);
    record.reason = std::string(reason);
    record.slot = snapshot;
    core_.log(decision_record_line(record));
    return answer;
  }

  // What the decision stage produced, before the record is written.
  struct Result {
    json answer;
    std::string_view status;
    std::optional<std::string> reason;
    // Decision-stage failures with an empty slot: this line precedes the record.
    std::optional<std::string> error_line;
    bool write_record = true;
  };

  // The answer always has an error member, null when there is none; only an empty-slot failure
  // with error text also logs that text as its own line.
  Result failure(std::string_view status, std::string reason, std::optional<std::string> error) const {
    Result result;
    result.status = status;
    result.reason = reason;
    result.answer = {{"error", error ? json(*error) : json(nullptr)},
                     {"helperBootEpoch", epoch_},
                     {"reason", reason},
                     {"status", status}};
    if (status == kFailedSlotEmpty && error) result.error_line = *error;
    return result;
  }

  // The answer carries the identity of the launched or current core and the request's session id.
  Result started(const core::CoreIdentity& identity, bool idempotent) const {
    Result result;
    result.status = "started";
    result.write_record = false;
    result.answer = {{"core", identity},
                     {"helperBootEpoch", epoch_},
                     {"idempotent", idempotent},
                     {"sessionId", request_.session_id},
                     {"status", "started"}};
    return result;
  }

  // A JSON null reason shows in the answer but leaves the record's reason unset; only a string
  // reason also reaches the record.
  Result plain(std::string_view status, std::optional<json> reason) const {
    Result result;
    result.status = status;
    result.answer = {{"helperBootEpoch", epoch_}, {"status", status}};
    if (reason) {
      result.answer["reason"] = *reason;
      if (reason->is_string()) result.reason = reason->get<std::string>();
    }
    return result;
  }

  json decide(const core::HeldExecutable& executable, std::optional<core::IdentityTerminationResult> disposition) {
    DecisionRecord record;
    Result result;
    OwnerStartDecision decision;
    {
      // This second classification under a fresh lock is the one acted on, since the slot may have
      // changed after run's first look.
      core::LockedSlot slot = core::lock_core_slot(context_.slot);
      decision = classify(slot);
      const std::string canonical = core::resolve_canonical_path(executable);
      switch (decision) {
        case OwnerStartDecision::EpochMismatch:
          result = plain("epochMismatch", std::nullopt);
          break;
        case OwnerStartDecision::StaleRejected:
          result = plain("staleRejected", json(nullptr));
          break;
        case OwnerStartDecision::StructuralReject:
          // A matching generation from another session answers staleRejected, with a reason that
          // sets it apart from a plain stale generation.
          result = plain("staleRejected", json("sameGenerationDifferentSession"));
          break;
        case OwnerStartDecision::Busy:
          result = plain("busy", std::nullopt);
          break;
        case OwnerStartDecision::IdempotentCurrent:
          // Nothing is launched: the current core is reported again, and the classification has
          // just seen an owner record.
          result = started(slot.owner()->core, true);
          break;
        case OwnerStartDecision::Spawn:
        case OwnerStartDecision::TakeOver:
        case OwnerStartDecision::ReplaceV1:
          result = replace(slot, decision, disposition, executable, canonical, record);
          break;
      }
      // The snapshot is taken before the lock is released, so the record shows the slot as this
      // decision left it.
      record.slot = core::snapshot_slot(slot);
    }
    // Started results skip this block, so they write neither an error line nor a record.
    if (result.write_record) {
      if (result.error_line) core_.log(*result.error_line);
      DecisionRecord full = record_for(decision_name(decision), result.status);
      full.reason = result.reason;
      full.slot = record.slot;
      full.identity_unavailable = record.identity_unavailable;
      full.takeover = record.takeover;
      core_.log(decision_record_line(full));
    }
    return result.answer;
  }

  // Spawn, TakeOver, ReplaceV1 with the slot locked: end what is in the way,
  // then launch.
  Result replace(core::LockedSlot& slot, OwnerStartDecision decision,
                 std::optional<core::IdentityTerminationResult> disposition, const core::HeldExecutable& executable,
                 const std::string& canonical, DecisionRecord& record) {
    // Spawn means no child is alive, so only TakeOver and ReplaceV1 end a held child first, within
    // at most 1.5 s of the time left.
    if (decision != OwnerStartDecision::Spawn && slot.holds_child()) {
      record.takeover = core::terminate_core_child(slot, left(kOwnerStartTakeoverCap));
      // With no outcome at all, the launch goes ahead.
      if (record.takeover && !record.takeover->confirmed_exit()) {
        // The old core may still run: it and its owner record stay.
        return failure(kFailedSlotOccupied, "terminateNotConfirmed", std::nullopt);
      }
    }
    // A stale-core disposition with a code of 2 or more stops the launch; the owner record goes
    // only if no core is held.
    if (disposition && core::code(*disposition) >= 2) {
      displace_owner_if_coreless(slot);
      return failure(kFailedSlotOccupied, std::string(core::word(*disposition)), std::nullopt);
    }

    // The launch is bounded by the shared deadline itself rather than by a capped share of it.
    core::LaunchOutcome launched = core::launch_core(slot, request_.owner_pid, request_.owner_start_time, deadline_,
                                                     executable, request_.arg, canonical);
    record.identity_unavailable = launched.identity_unavailable;
    switch (launched.result) {
      case core::LaunchResult::Launched: {
        // The previous owner record is taken out the same way displace_owner_if_coreless does; the
        // new child and its owner record then go in together.
        core::take_owner_record(slot, true);
        const core::CoreIdentity identity = *launched.identity;
        core::install_core(slot, std::move(*launched.child),
                           core::OwnerRecord{request_.session_id, request_.owner_pid, request_.owner_start_time,
                                             request_.owner_generation, identity});
        return started(identity, false);
      }
      case core::LaunchResult::IdentityLostChildKept:
        // The unnamed core is held without owner, so the old owner's record,
        // whose core is no longer held, goes first.
        core::take_owner_record(slot, true);
        core::install_core(slot, std::move(*launched.child), std::nullopt);
        return failure(kFailedSlotOccupied, "spawnIdentityUnavailable", std::string(core::kSpawnIdentityUnavailable));
      // No child is held any more, so an owner record still present is removed.
      case core::LaunchResult::IdentityLostChildGone:
        displace_owner_if_coreless(slot);
        return failure(kFailedSlotEmpty, "spawnIdentityUnavailable", std::string(core::kSpawnIdentityUnavailable));
      // Falls through to the spawnFailed answer below, which carries the launcher's error text if
      // it gave one.
      case core::LaunchResult::Refused:
        break;
    }
    displace_owner_if_coreless(slot);
    return failure(kFailedSlotEmpty, "spawnFailed", launched.error);
  }

  // An owner record whose core is no longer held is removed, and its
  // generation becomes stale for its owner.
  static void displace_owner_if_coreless(core::LockedSlot& slot) {
    if (!slot.holds_child()) core::take_owner_record(slot, true);
  }

  // All three references must outlive the object, which lives for one run_owner_start call.
  const CommandContext& context_;
  const core::CoreContext& core_;
  const OwnerStartParams& request_;
  const std::uint64_t epoch_;
  const TimePoint deadline_;
};

}  // namespace

json run_owner_start(const CommandContext& context, const OwnerStartParams& request,
                     const std::optional<TcpPeer>& peer) {
  return OwnerStart(context, request).run(peer);
}

// Does not touch the slot, and always answers failedSlotOccupied with helperTaskJoinFailed.
json owner_start_join_failure(const CommandContext& context) {
  const std::uint64_t epoch = context.boot_epoch();
  context.core.log(join_failure_line(kOwnerStartRoute, kFailedSlotOccupied));
  return {{"helperBootEpoch", epoch}, {"reason", "helperTaskJoinFailed"}, {"status", kFailedSlotOccupied}};
}

}  // namespace helper::api
