#include "app/watchdog_wiring.h"

#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <memory>

#include "app/process_objects.h"
#include "http/runtime_context.h"
#include "log/file_log.h"
#include "os/system.h"
#include "watchdog/watchdog_loop.h"
#include "watchdog/watchdog_pass.h"

namespace helper::app {
namespace {

// Waits on the runtime's timers and runs each task on its blocking pool, where
// registry and file calls may block. Every pending timer and running task keeps
// the scheduler alive; the runtime's end releases it.
class RuntimeScheduler final : public watchdog::Scheduler, public std::enable_shared_from_this<RuntimeScheduler> {
 public:
  explicit RuntimeScheduler(http::Runtime& runtime) : runtime_(runtime) {}

  void after(std::chrono::steady_clock::duration delay, std::function<void()> task) override {
    auto timer = std::make_shared<boost::asio::steady_timer>(runtime_.context().io, delay);
    timer->async_wait(
        [self = shared_from_this(), timer, task = std::move(task)](const boost::system::error_code& error) mutable {
          if (error) return;
          self->runtime_.spawn_blocking([self, task = std::move(task)] { task(); });
        });
  }

 private:
  http::Runtime& runtime_;
};

}  // namespace

watchdog::Watchdog& real_watchdog() {
  static watchdog::Watchdog instance{
      {os::real_system().environment, os::real_system().clock, os::real_console_user(), os::real_plain_files(),
       os::real_registry(), os::real_port_probe(), os::real_proxy_settings_notifier()},
      real_core_slot(),
      [](std::string_view line) { log::file_log(line); },
      stderr,
      {},
      {}};
  return instance;
}

void start_product_watchdog(http::Runtime& runtime) {
  auto scheduler = std::make_shared<RuntimeScheduler>(runtime);
  watchdog::start_watchdog_loop(real_watchdog(), *scheduler);
}

void run_product_shutdown_pass() { watchdog::shutdown_watchdog_pass(real_watchdog()); }

}  // namespace helper::app
