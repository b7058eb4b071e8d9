#include "service/shutdown_pass.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "os/named_thread.h"

namespace helper::service {
namespace {

struct PassState {
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;
};

}  // namespace

void run_shutdown_pass(const ShutdownPass& pass, std::chrono::steady_clock::duration limit) {
  if (!pass) return;
  // Shared with the pass thread, which may outlive this call.
  auto state = std::make_shared<PassState>();
  auto started = os::start_named_thread("shutdown-pass", [state, pass] {
    try {
      pass();
    } catch (...) {
    }
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->finished_changed.notify_all();
  });
  if (!started) return;
  std::thread thread = std::move(*started);
  bool finished = false;
  {
    std::unique_lock lock(state->mutex);
    finished = state->finished_changed.wait_for(lock, limit, [&] { return state->finished; });
  }
  if (finished) {
    thread.join();
  } else {
    thread.detach();
  }
}

}  // namespace helper::service
