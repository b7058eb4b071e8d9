#pragma once
// The asynchronous runtime: worker threads for I/O, timers and short tasks,
// and a separate pool for work that blocks. Asio stays behind this header.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/expected.h"

namespace helper::http {

namespace detail {
struct RuntimeContext;
}

class Runtime {
 public:
  struct Options {
    std::size_t workers = default_workers();
    std::size_t blocking_threads = kDefaultBlockingThreads;
  };

  // Owner commands and the pipe probe block for seconds at most; a few
  // threads serve every concurrent caller the desktop application has.
  static constexpr std::size_t kDefaultBlockingThreads = 16;

  // One per logical processor.
  static std::size_t default_workers();

  // The runtime with its threads started; the reason when that fails.
  static Expected<std::unique_ptr<Runtime>, std::string> create(const Options& options);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool. A task that throws is logged through the
  // hub log and ends there; a task that owes an answer catches for itself.
  void spawn_blocking(std::function<void()> task);

  // Stops the workers, dropping the tasks that wait on I/O or timers, lets
  // running blocking tasks finish and joins every thread. Idempotent; never
  // call it from one of the runtime's own threads.
  void shutdown();

  detail::RuntimeContext& context() { return *context_; }

 private:
  explicit Runtime(std::unique_ptr<detail::RuntimeContext> context);
  std::unique_ptr<detail::RuntimeContext> context_;
};

}  // namespace helper::http
