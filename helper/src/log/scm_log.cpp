/*
 * Writes each line on a fresh thread and waits at most max_wait for it, so a stalled disk holds
 * the caller no longer than that. The thread then runs detached, holding its own copies of the
 * writer and line and a shared completion flag, so it may outlive the call and the logger.
 */
#include "log/scm_log.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "log/file_log.h"

namespace helper::log {
namespace {

struct Completion {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
};

}  // namespace

ScmLogger::ScmLogger(Writer writer, os::ThreadStarter start_thread, std::chrono::milliseconds max_wait)
    : writer_(std::move(writer)), start_thread_(std::move(start_thread)), max_wait_(max_wait) {}

void ScmLogger::log(std::string_view message) const {
  // The deadline is taken before the thread starts, so the time spent starting it counts against
  // max_wait.
  const auto deadline = std::chrono::steady_clock::now() + max_wait_;
  auto completion = std::make_shared<Completion>();
  os::ThreadStartResult started = start_thread_("scm-log", [writer = writer_, line = std::string(message), completion] {
    writer(line);
    {
      std::lock_guard lock(completion->mutex);
      completion->done = true;
    }
    completion->done_changed.notify_all();
  });
  if (!started) return;  // nowhere left to report it
  {
    std::unique_lock lock(completion->mutex);
    completion->done_changed.wait_until(lock, deadline, [&] { return completion->done; });
  }
  started->detach();
}

void scm_log(std::string_view message) {
  static const ScmLogger logger([](const std::string& line) { file_log(line); }, os::start_named_thread);
  logger.log(message);
}

}  // namespace helper::log
