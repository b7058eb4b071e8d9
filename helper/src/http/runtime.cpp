/*
 * Runs an io_context on a fixed set of worker threads, kept alive by a work guard, beside a
 * separate thread pool for blocking tasks. create starts the workers and, if any step throws,
 * stops and joins whatever had started before reporting the error. spawn and spawn_blocking only
 * post to one of the two executors, and shutdown takes both down in a fixed order.
 */
#include "http/runtime.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <exception>
#include <system_error>

#include "http/runtime_context.h"
#include "log/hub_log.h"
#include "os/thread_name.h"

namespace helper::http {

// hardware_concurrency may report 0 when the count is unknown; the max keeps at least one worker.
std::size_t Runtime::default_workers() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

Expected<std::unique_ptr<Runtime>, std::string> Runtime::create(const Options& options) {
  std::unique_ptr<detail::RuntimeContext> context;
  try {
    // Zero for either count is raised to 1, so an Options of zeros still yields a working runtime.
    context = std::make_unique<detail::RuntimeContext>(std::max<std::size_t>(1, options.workers),
                                                       std::max<std::size_t>(1, options.blocking_threads));
    auto& io = context->io;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, options.workers); ++i) {
      context->workers.emplace_back([&io] {
        os::set_current_thread_name("runtime-worker");
        // A task that throws must not take the worker, and every task
        // queued behind it, down with it.
        for (;;) {
          try {
            // run returns normally only once the context is stopped or out of work; an exception
            // lands in a handler below and the loop calls run again.
            io.run();
            return;
          } catch (const std::exception& error) {
            log::hub_log(std::string("[helper] runtime task failed: ") + error.what());
          } catch (...) {
            log::hub_log("[helper] runtime task failed: unknown exception");
          }
        }
      });
    }
  } catch (const std::exception& error) {
    // Threads already started must be joined before the context is destroyed, since destroying a
    // joinable std::thread terminates the process.
    if (context) {
      context->work.reset();
      context->io.stop();
      for (std::thread& worker : context->workers) worker.join();
      context->blocking.stop();
      context->blocking.join();
    }
    return unexpected(std::string(error.what()));
  }
  return std::unique_ptr<Runtime>(new Runtime(std::move(context)));
}

Runtime::Runtime(std::unique_ptr<detail::RuntimeContext> context) : context_(std::move(context)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { boost::asio::post(context_->io, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) {
  // The pool ends the process when a task throws: a failure becomes a line.
  boost::asio::post(context_->blocking, [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& error) {
      log::hub_log(std::string("[helper] blocking task failed: ") + error.what());
    } catch (...) {
      log::hub_log("[helper] blocking task failed: unknown exception");
    }
  });
}

void Runtime::shutdown() {
  // The flag makes the destructor's call a no-op after an explicit shutdown.
  if (context_->stopped) return;
  context_->stopped = true;
  context_->work.reset();
  context_->io.stop();
  for (std::thread& worker : context_->workers) worker.join();
  // The workers are joined first; join on the pool then waits for the blocking tasks already
  // running.
  context_->blocking.stop();
  context_->blocking.join();
}

}  // namespace helper::http
