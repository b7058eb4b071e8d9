/*
 * Checks ScmLogger, which runs each write on a thread named "scm-log" from the injected starter
 * and lets log() wait for it only for a bounded time. A prompt write has finished when log()
 * returns. A stuck one frees the caller after about half a second while the write goes on. A
 * thread that cannot start loses the line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "log/scm_log.h"

namespace helper::log {
namespace {

using namespace std::chrono_literals;

TEST(ScmLog, ReturnsOnceTheWriteIsDone) {
  std::promise<std::string> written;
  std::string thread_name;
  ScmLogger logger([&](const std::string& line) { written.set_value(line); },
                   [&](std::string name, std::function<void()> body) {
                     thread_name = name;
                     return os::start_named_thread(std::move(name), std::move(body));
                   });
  logger.log("[scm] hello");
  auto future = written.get_future();
  // wait_for(0s) only looks, so a ready future proves the write ended before log() returned.
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready) << "log() returned before the write finished";
  EXPECT_EQ(future.get(), "[scm] hello");
  EXPECT_EQ(thread_name, "scm-log");
}

TEST(ScmLog, StuckWriteDelaysTheCallerByAboutHalfASecondOnly) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> finished;
  ScmLogger logger(
      [&](const std::string&) {
        released.wait();
        finished.set_value();
      },
      os::start_named_thread);

  const auto started = std::chrono::steady_clock::now();
  logger.log("[scm] stuck");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 450ms);
  // The upper bound catches log() waiting for the stuck write itself.
  EXPECT_LT(waited, 10s);

  // The late write still completes on its own.
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
}

TEST(ScmLog, ThreadThatCannotStartLosesTheMessage) {
  bool wrote = false;
  ScmLogger logger([&](const std::string&) { wrote = true; },
                   [](std::string, std::function<void()>) -> os::ThreadStartResult {
                     return unexpected(std::string("no threads"));
                   });
  logger.log("[scm] lost");  // returns at once: there is nothing to wait for
  EXPECT_FALSE(wrote);
}

}  // namespace
}  // namespace helper::log
