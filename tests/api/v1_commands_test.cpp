// v1 /start and /stop on the fake OS: the digest gate, the owner-held refusal
// and the slot effects.
#include <gtest/gtest.h>

#include "api/owner_start_command.h"
#include "api/v1_start_command.h"
#include "api/v1_stop_command.h"
#include "command_fixture.h"
#include "core/launch.h"
#include "core/termination.h"

namespace helper::api::testing {
namespace {

// The fake processes give the first spawned core pid 5000 and the next one 5001, as the snapshots
// below show.
constexpr std::uint32_t kFirstCore = 5000;

// `start` and `stop` return only the reply body, where an empty body means success.
// `start_owned_core` starts a core through the owner route for kPeer, then discards the log lines
// so far, so later checks see only new ones.
class V1Test : public CommandTest {
 public:
  std::string start(const std::string& path = kCorePath) { return run_v1_start(commands, {path, "--v1"}).body; }
  std::string stop() { return run_v1_stop(commands).body; }
  void start_owned_core() {
    ASSERT_EQ(run_owner_start(commands, start_request(1), kPeer)["status"], "started");
    new_log_lines();
  }
};

// A file that cannot be hashed is refused with an empty hash in the text. Either refusal spawns
// nothing and logs nothing.
TEST_F(V1Test, RefusesAFileWithAnotherDigestOrNoneWithoutTouchingTheSlot) {
  const std::string accepted = context.accepted_digest;
  EXPECT_EQ(start("C:\\missing.exe"),
            "The SHA256 hash of the program requesting execution is: . The helper program only allows execution of "
            "applications with the SHA256 hash: " +
                accepted + ".");
  ASSERT_TRUE(files.write("C:\\other.exe", "MZ another build"));
  EXPECT_EQ(start("C:\\other.exe"), digest_refusal_text(core::testing::sha256_hex("MZ another build"), accepted));
  EXPECT_TRUE(processes.spawns().empty());
  EXPECT_TRUE(log.lines().empty());
}

// Each v1 start ends the running core before spawning the next. A stop with nothing running also
// answers with an empty body.
TEST_F(V1Test, StartReplacesTheRunningCoreAndStopEndsIt) {
  EXPECT_EQ(start(), "");
  EXPECT_EQ(snapshot().dump(), R"({"childPid":5000,"state":"ownerlessChild"})");
  EXPECT_EQ(processes.spawns()[0].argument, "--v1");
  EXPECT_EQ(start(), "");
  EXPECT_TRUE(processes.exited(kFirstCore));
  EXPECT_EQ(snapshot().dump(), R"({"childPid":5001,"state":"ownerlessChild"})");
  EXPECT_EQ(stop(), "");
  EXPECT_TRUE(processes.exited(kFirstCore + 1));
  EXPECT_EQ(snapshot()["state"], "empty");
  EXPECT_EQ(stop(), "") << "nothing to stop is the same answer";
}

// Spawn failure 193 is answered with that OS error text, which is also the only log line. The old
// core was ended before the spawn, so the slot stays empty.
TEST_F(V1Test, AFailedStartAnswersAndLogsItsErrorWithTheSlotEmpty) {
  ASSERT_EQ(start(), "");
  processes.fail_spawns(193);
  const std::string error = os::make_error(193).text;
  EXPECT_EQ(start(), error);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{error});
  EXPECT_TRUE(processes.exited(kFirstCore)) << "the old core was already ended";
  EXPECT_EQ(snapshot()["state"], "empty");
}

// While the owner lives, both v1 commands get the same 89-character refusal and one log line
// naming the session and pid. No core is ended and none is spawned.
TEST_F(V1Test, ALiveOwnerKeepsItsCore) {
  start_owned_core();
  EXPECT_EQ(start(), std::string(kV1OwnerHeldRefusal));
  EXPECT_EQ(stop(), std::string(kV1OwnerHeldRefusal));
  EXPECT_EQ(kV1OwnerHeldRefusal.size(), 89u);
  EXPECT_EQ(new_log_lines(),
            (std::vector<std::string>{
                "[ipc-out] [w4b] v1 /start refused: slot owned by session session-one-abcdef (pid 900)",
                "[ipc-out] [w4b] v1 /stop refused: slot owned by session session-one-abcdef (pid 900)"}));
  EXPECT_FALSE(processes.exited(kFirstCore));
  EXPECT_EQ(processes.spawns().size(), 1u);
}

// Control bytes and DEL are written as \x with two uppercase hex digits, so a session id cannot
// break a log line. The UTF-8 bytes \xc3\xa9 are kept as they are.
TEST(V1RefusalLine, ControlBytesOfTheSessionIdCannotStartAnotherLogLine) {
  EXPECT_EQ(v1_refusal_line("stop", "a\nb\r\tc\x7f\x01-\xc3\xa9", 7),
            "[ipc-out] [w4b] v1 /stop refused: slot owned by session a\\x0Ab\\x0D\\x09c\\x7F\\x01-\xc3\xa9 (pid 7)");
}

// Once the owner's app process is gone, a v1 start replaces its core, and the slot becomes
// ownerless. The highest stopped generation stays 0.
TEST_F(V1Test, AGoneOwnersCoreIsReplacedWithoutMarkingItsGeneration) {
  start_owned_core();
  processes.remove(kApp);
  EXPECT_EQ(start(), "");
  EXPECT_TRUE(processes.exited(kFirstCore));
  EXPECT_EQ(snapshot()["state"], "ownerlessChild");
  EXPECT_EQ(watermark().highest_stopped_generation, 0u);
}

// A core that survives terminate makes stop answer and log a non-empty error. A later start also
// fails and spawns nothing, and the slot still names pid 5000.
TEST_F(V1Test, ACoreThatWillNotExitIsReportedAndKept) {
  ASSERT_EQ(start(), "");
  processes.process(kFirstCore).survives_terminate = true;
  const std::string stopped = stop();
  EXPECT_FALSE(stopped.empty());
  EXPECT_EQ(log.lines().back(), stopped);
  const std::string started = start();
  EXPECT_FALSE(started.empty());
  EXPECT_EQ(processes.spawns().size(), 1u) << "no second core while the first may run";
  EXPECT_EQ(snapshot().dump(), R"({"childPid":5000,"state":"ownerlessChild"})");
}

}  // namespace
}  // namespace helper::api::testing
