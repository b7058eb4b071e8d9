#include "app/process_objects.h"

#include "core/accepted_digest.h"
#include "core/hash_jobs.h"
#include "log/hub_log.h"
#include "os/system.h"

namespace helper::app {

const core::CoreContext& real_core_context() {
  // Never destroyed: hash workers and stderr mirrors may outlive main().
  static const core::CoreContext* context = new core::CoreContext{
      os::real_system().processes,
      os::real_system().locked_files,
      os::real_system().clock,
      *new core::HashJobTable,
      os::start_named_thread,
      [](std::string_view line) { log::hub_log(line); },
      std::string(core::accepted_digest()),
  };
  return *context;
}

core::CoreSlot& real_core_slot() {
  // Never destroyed: a detached thread may still use it while the process ends.
  static core::CoreSlot* slot = new core::CoreSlot(real_core_context());
  return *slot;
}

}  // namespace helper::app
