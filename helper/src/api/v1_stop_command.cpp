/*
 * Stops the held core for a v1 client under the slot lock and refuses while a live owner holds it.
 * A failure is logged and returned only after the block has released the lock.
 */
#include "api/v1_stop_command.h"

#include "api/v1_start_command.h"
#include "core/termination.h"

namespace helper::api {

Reply run_v1_stop(const CommandContext& context) {
  std::string failure;
  {
    core::LockedSlot slot = core::lock_core_slot(context.slot);
    if (core::is_owner_held(slot)) {
      context.core.log(v1_refusal_line("stop", slot.owner()->session_id, slot.owner()->owner_pid));
      return text_reply(std::string(kV1OwnerHeldRefusal));
    }
    core::V1StopResult stopped = core::stop_and_clear_core_child(slot);
    if (stopped.cleared) {
      // Passing false records no watermark, so the former owner's generation is not marked
      // stopped.
      core::take_owner_record(slot, false);
      return text_reply("");
    }
    // The core is still held, and so is its owner record.
    failure = std::move(stopped.failure_text);
  }
  context.core.log(failure);
  return text_reply(std::move(failure));
}

}  // namespace helper::api
