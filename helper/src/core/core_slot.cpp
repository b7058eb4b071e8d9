/*
 * Implements the slot operations, each on a LockedSlot, so they all run under the slot's mutex.
 * Views and snapshots serve the owner commands, is_owner_held serves the v1 commands, and the
 * remaining operations record watermarks or install and reap the child. A child's liveness is a
 * zero-wait probe. An owner's liveness goes through check_liveness with its pid and start time.
 */
#include "core/core_slot.h"

namespace helper::core {
namespace {

// Only an Exited result counts as dead, so a wait that fails leaves the child counted as alive.
bool child_alive(LockedSlot& slot) {
  return slot.holds_child() && try_wait_core_child(slot).state != ProcessWait::State::Exited;
}

}  // namespace

LockedSlot lock_core_slot(CoreSlot& slot) { return LockedSlot(slot); }

// Dereferences the child without a check; callers must test holds_child first.
ProcessWait try_wait_core_child(LockedSlot& slot) { return try_wait_process(*slot.child()->process); }

SlotView view_slot(LockedSlot& slot, std::uint32_t requester_pid, std::uint64_t requester_start_time) {
  SlotView view;
  view.owner = slot.owner();
  view.core_child_alive = child_alive(slot);
  if (view.owner) {
    view.owner_liveness = check_liveness(slot.context().processes, view.owner->owner_pid, view.owner->owner_start_time);
  }
  // The requester's watermark is looked up whether or not an owner record exists.
  view.requester = slot.watermarks().lookup(requester_pid, requester_start_time);
  return view;
}

void record_generation(LockedSlot& slot, std::uint32_t pid, std::uint64_t start_time, std::uint64_t generation,
                       bool stopped) {
  os::Processes& processes = slot.context().processes;
  // The watermark table gets a liveness check bound to this slot's processes.
  slot.watermarks().record(pid, start_time, generation, stopped,
                           [&processes](std::uint32_t p, std::uint64_t t) { return check_liveness(processes, p, t); });
}

SlotSnapshot snapshot_slot(LockedSlot& slot) {
  SlotSnapshot snapshot;
  if (const auto& owner = slot.owner()) {
    snapshot.state = SlotSnapshot::State::Owned;
    snapshot.owner_pid = owner->owner_pid;
    snapshot.owner_start_time = owner->owner_start_time;
    // Snapshots carry only a prefix of the session id.
    snapshot.session_prefix = session_prefix(owner->session_id);
    snapshot.generation = owner->generation;
    snapshot.core_pid = owner->core.pid;
    snapshot.core_start_time = owner->core.start_time;
  } else if (slot.holds_child()) {
    snapshot.state = SlotSnapshot::State::OwnerlessChild;
    snapshot.child_pid = slot.child()->process->id();
  } else {
    snapshot.state = SlotSnapshot::State::Empty;
  }
  return snapshot;
}

bool is_owner_held(LockedSlot& slot) {
  const auto& owner = slot.owner();
  if (!owner) return false;
  // A gone owner never blocks v1, even with a live child. An owner in any other liveness state
  // blocks only while the child is alive.
  if (check_liveness(slot.context().processes, owner->owner_pid, owner->owner_start_time) == Liveness::Gone) {
    return false;
  }
  return child_alive(slot);
}

std::optional<OwnerRecord> take_owner_record(LockedSlot& slot, bool mark_stopped) {
  // A moved-from optional stays engaged, so the reset is needed to actually empty the slot's
  // record.
  std::optional<OwnerRecord> record = std::move(slot.owner_record());
  slot.owner_record().reset();
  if (record && mark_stopped) {
    record_generation(slot, record->owner_pid, record->owner_start_time, record->generation, true);
  }
  return record;
}

void install_core(LockedSlot& slot, CoreChild child, std::optional<OwnerRecord> owner) {
  slot.child() = std::move(child);
  // With no owner given, any existing owner record is kept.
  if (owner) slot.owner_record() = std::move(owner);
}

bool reap_core_child(LockedSlot& slot) {
  if (!slot.holds_child()) return false;
  // A live child, or one whose wait fails, stays held; only an Exited child is dropped.
  if (try_wait_core_child(slot).state != ProcessWait::State::Exited) return true;
  slot.child().reset();
  slot.owner_record().reset();
  return false;
}

}  // namespace helper::core
