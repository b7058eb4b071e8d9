/*
 * Runs the shutdown pass on a named thread and waits on a condition variable for at most the
 * limit. PassState sits in a shared_ptr, so an abandoned thread can still set its flag after this
 * call has returned.
 */
#include "service/shutdown_pass.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "os/named_thread.h"

namespace helper::service {
namespace {

struct PassState {
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;
};

}  // namespace

void run_shutdown_pass(const ShutdownPass& pass, std::chrono::steady_clock::duration limit,
                       std::function<void(std::string_view line)> log) {
  if (!pass) return;
  // An empty log is replaced by one that does nothing, so the calls below need no check.
  if (!log) log = [](std::string_view) {};
  // Shared with the pass thread, which may outlive this call.
  auto state = std::make_shared<PassState>();
  // The thread holds copies of pass, log and state, so a detached thread never reads this frame.
  auto started = os::start_named_thread("shutdown-pass", [state, pass, log] {
    try {
      pass();
    } catch (const std::exception& error) {
      log(std::string("[helper] shutdown pass failed: ") + error.what());
    } catch (...) {
      log("[helper] shutdown pass failed: unknown exception");
    }
    // The flag is set under the mutex after the pass returns or throws, so the predicate below
    // cannot miss it.
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->finished_changed.notify_all();
  });
  if (!started) {
    log("[helper] shutdown pass not run: " + started.error());
    return;
  }
  std::thread thread = std::move(*started);
  bool finished = false;
  {
    std::unique_lock lock(state->mutex);
    // The predicate version re-checks the flag after spurious wakeups and returns whether the pass
    // finished within the limit.
    finished = state->finished_changed.wait_for(lock, limit, [&] { return state->finished; });
  }
  if (finished) {
    thread.join();
  } else {
    log("[helper] shutdown pass abandoned at its time limit");
    // Detaching keeps the std::thread destructor from terminating the process while the pass is
    // still running.
    thread.detach();
  }
}

}  // namespace helper::service
