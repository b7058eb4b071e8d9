// The runtime's blocking pool survives a task that throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <stdexcept>

#include "http/runtime.h"
#include "log/log_ring.h"

namespace helper::http {
namespace {

// Entries must match exactly, including the trailing newline.
bool ring_holds(const std::string& entry) {
  return log::log_ring().visit([&](const std::deque<std::string>& entries) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  });
}

// The later task can only run if each throw was caught and the pool kept going.
TEST(RuntimeBlockingPool, AThrowingTaskBecomesALogLineAndThePoolGoesOn) {
  auto runtime = Runtime::create({1, 1});
  ASSERT_TRUE(runtime);
  (*runtime)->spawn_blocking([] { throw std::runtime_error("probe exploded"); });
  (*runtime)->spawn_blocking([] { throw 42; });
  std::promise<void> after;
  (*runtime)->spawn_blocking([&] { after.set_value(); });
  // Readiness within 10 seconds shows the blocking thread outlived both throwing tasks.
  ASSERT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the one blocking thread ran the task after the throwing ones";
  // A std::exception is logged with its what() text; a thrown int becomes "unknown exception".
  EXPECT_TRUE(ring_holds("[helper] blocking task failed: probe exploded\n"));
  EXPECT_TRUE(ring_holds("[helper] blocking task failed: unknown exception\n"));
  (*runtime)->shutdown();
}

}  // namespace
}  // namespace helper::http
