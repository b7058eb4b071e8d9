#pragma once
// The one core slot: the core child this helper holds, its owner record and
// the owners' generation watermarks, behind one lock. Every operation that
// reads or changes the slot takes a LockedSlot, so it cannot run unlocked.

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/core_child.h"
#include "core/core_context.h"
#include "core/generation_watermarks.h"
#include "core/liveness.h"
#include "core/owner_record.h"
#include "core/slot_snapshot.h"

namespace helper::core {

class CoreSlot {
 public:
  explicit CoreSlot(const CoreContext& context) : context_(context) {}
  CoreSlot(const CoreSlot&) = delete;
  CoreSlot& operator=(const CoreSlot&) = delete;

 private:
  friend class LockedSlot;
  const CoreContext& context_;
  std::mutex mutex_;
  std::optional<CoreChild> child_;
  std::optional<OwnerRecord> owner_;
  GenerationWatermarks watermarks_;
};

// Holds the slot's lock while it lives. A holder that fails (even by an
// exception) releases the lock and leaves the slot as it was at that moment;
// the next holder simply goes on with it.
class LockedSlot {
 public:
  explicit LockedSlot(CoreSlot& slot) : lock_(slot.mutex_), slot_(&slot) {}

  const CoreContext& context() const { return slot_->context_; }
  const std::optional<OwnerRecord>& owner() const { return slot_->owner_; }
  bool holds_child() const { return slot_->child_.has_value(); }

  // For the core manager's own operations.
  std::optional<CoreChild>& child() { return slot_->child_; }
  std::optional<OwnerRecord>& owner_record() { return slot_->owner_; }
  GenerationWatermarks& watermarks() { return slot_->watermarks_; }

 private:
  std::unique_lock<std::mutex> lock_;
  CoreSlot* slot_;
};

LockedSlot lock_core_slot(CoreSlot& slot);

// What the owner commands decide on, for one requester; a copy.
struct SlotView {
  std::optional<OwnerRecord> owner;
  // A child is held and not known to have exited (a failing wait counts as alive).
  bool core_child_alive = false;
  // check_liveness of the owner; only with an owner record.
  std::optional<Liveness> owner_liveness;
  GenerationWatermark requester;
};

// A 0 ms look at the held child. Only defined when a child is held.
ProcessWait try_wait_core_child(LockedSlot& slot);

SlotView view_slot(LockedSlot& slot, std::uint32_t requester_pid, std::uint64_t requester_start_time);

void record_generation(LockedSlot& slot, std::uint32_t pid, std::uint64_t start_time, std::uint64_t generation,
                       bool stopped);

// "owned", "ownerlessChild" or "empty".
SlotSnapshot snapshot_slot(LockedSlot& slot);

// The v1 commands refuse while this holds: an owner record whose owner is not
// gone, and a held child that is not known to have exited.
bool is_owner_held(LockedSlot& slot);

// Removes the owner record; with `mark_stopped`, its generation becomes stale
// for its owner.
std::optional<OwnerRecord> take_owner_record(LockedSlot& slot, bool mark_stopped);

// Replaces the held child (the old one's handles are closed, its process is
// left alone) and, when one is given, the owner record.
void install_core(LockedSlot& slot, CoreChild child, std::optional<OwnerRecord> owner);

// Whether a live core is held; a child that has exited is dropped together with
// the owner record (the watermarks stay).
bool reap_core_child(LockedSlot& slot);

}  // namespace helper::core
