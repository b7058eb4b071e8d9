#include "core/core_context.h"

#include "core/accepted_digest.h"
#include "core/hash_jobs.h"
#include "os/system.h"
#include "service/hub_log.h"

namespace helper::core {

const CoreContext& real_core_context() {
  // Never destroyed: hash workers and stderr mirrors may outlive main().
  static const CoreContext* context = new CoreContext{
      os::real_system().processes,
      os::real_system().locked_files,
      os::real_system().clock,
      *new HashJobTable,
      start_named_thread,
      [](std::string_view line) { log::hub_log(line); },
      std::string(accepted_digest()),
  };
  return *context;
}

}  // namespace helper::core
