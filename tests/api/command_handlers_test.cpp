// The command handlers: work on the blocking pool, and an answer even when
// that work fails or never runs.
#include <gtest/gtest.h>

#include <stdexcept>

#include "api/command_handlers.h"
#include "command_fixture.h"

namespace helper::api::testing {
namespace {

// Replaces the blocking pool with a queue, so each test decides when, or whether, the queued work
// runs.
class CommandHandlersTest : public CommandTest {
 public:
  // Keeps the tasks handed to the pool; the test runs or drops them.
  RunBlocking pool() {
    // The task captures this, so queued tasks must run or be dropped while the fixture lives.
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  Respond capture() {
    // Replies are stored in the order the handlers answer.
    return Respond([this](Reply reply) { replies.push_back(std::move(reply)); });
  }
  std::vector<std::function<void()>> tasks;
  std::vector<Reply> replies;
};

// Handlers only queue work. No reply exists and the core file is not opened until the tasks run.
// Start then answers with an empty plain-text body, and owner-start answers with JSON.
TEST_F(CommandHandlersTest, CommandsRunOnlyOnTheBlockingPool) {
  auto start = make_start_handler(commands, pool());
  auto owner_start = make_owner_start_handler(commands, pool());
  start(StartParams{kCorePath, "x"}, capture());
  owner_start(start_request(1), kPeer, capture());
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(files.opens(kCorePath), 0) << "nothing hashed on the calling thread";
  ASSERT_EQ(tasks.size(), 2u);
  for (auto& task : tasks) task();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].body, "");
  EXPECT_EQ(replies[0].header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(replies[1].header("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(replies[1].body)["status"], "started") << "ReplaceV1 of the core just started";
}

TEST_F(CommandHandlersTest, ATaskThatThrowsOrNeverRunsIsAnswered) {
  int epoch_reads = 0;
  // Throws on its first read after each reset and returns kEpoch afterwards, so the failure
  // answers can still carry the epoch.
  CommandContext failing{context, slot, tcp, [&]() -> std::uint64_t {
                           if (epoch_reads++ == 0) throw std::runtime_error("boom");
                           return kEpoch;
                         }};
  const std::string epoch = std::to_string(kEpoch);
  struct Case {
    const char* name;
    bool run;
  };
  for (const Case& c : {Case{"throws", true}, Case{"dropped", false}}) {
    // For "dropped" the counter starts at 1, so the reader never throws. For "throws" it is reset
    // before each task, so every task's first read throws.
    epoch_reads = c.run ? 0 : 1;
    tasks.clear();
    replies.clear();
    make_owner_start_handler(failing, pool())(start_request(1), kPeer, capture());
    make_owner_stop_handler(failing, pool())(stop_request(1), kPeer, capture());
    make_stop_handler(failing, pool())(capture());
    if (c.run) {
      for (auto& task : tasks) {
        epoch_reads = 0;
        task();
      }
    }
    // In the dropped case the unrun tasks are destroyed here, and all three answers are expected
    // after this point.
    tasks.clear();
    ASSERT_EQ(replies.size(), 3u) << c.name;
    // owner-start's failure answer is failedSlotOccupied and owner-stop's is failed. Both keep the
    // usual 200 status.
    EXPECT_EQ(replies[0].body,
              R"({"helperBootEpoch":)" + epoch + R"(,"reason":"helperTaskJoinFailed","status":"failedSlotOccupied"})")
        << c.name;
    EXPECT_EQ(replies[1].body,
              R"({"helperBootEpoch":)" + epoch + R"(,"reason":"helperTaskJoinFailed","status":"failed"})")
        << c.name;
    EXPECT_EQ(replies[0].status, 200u);
  }
  // Each failed owner command also writes one log line naming the answer it gave.
  std::vector<std::string> lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[ipc-out] [w4b] owner-start: blocking task did not complete; answering failedSlotOccupied"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[ipc-out] [w4b] owner-stop: blocking task did not complete; answering failed"),
            lines.end());
}

}  // namespace
}  // namespace helper::api::testing
