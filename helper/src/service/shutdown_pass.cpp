#include "service/shutdown_pass.h"

#include <future>

namespace helper::service {

void run_shutdown_pass(const ShutdownPass& pass) {
  if (!pass) return;
  auto runtime = http::Runtime::create(http::Runtime::Options{1, 1});
  if (!runtime) return;
  std::promise<void> finished;
  (*runtime)->spawn([&] {
    try {
      pass(**runtime);
    } catch (...) {
    }
    finished.set_value();
  });
  finished.get_future().wait();
  (*runtime)->shutdown();
}

}  // namespace helper::service
