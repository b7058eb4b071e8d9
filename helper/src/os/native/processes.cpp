// Natively the core manager runs against the fake OS of the tests; there is no
// Windows process to open or start here.
#include "os/processes.h"

namespace helper::os {
namespace {

constexpr std::uint32_t kErrorNotSupported = 50;

class UnsupportedProcesses final : public Processes {
 public:
  Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t, std::uint32_t) override {
    return unexpected(make_error(kErrorNotSupported));
  }
  Result<SpawnedProcess> spawn(const SpawnRequest&) override { return unexpected(make_error(kErrorNotSupported)); }
};

}  // namespace

Processes& real_processes() {
  static UnsupportedProcesses processes;
  return processes;
}

}  // namespace helper::os
