// owner-stop on the fake OS: its four decisions, the generation recorded on
// every path past the gates, budgets, answers and records as exact text.
#include <gtest/gtest.h>

#include <thread>

#include "api/owner_start_command.h"
#include "api/owner_stop_command.h"
#include "command_fixture.h"
#include "core/launch.h"

namespace helper::api::testing {
namespace {

using core::testing::eventually;

// Drives run_owner_stop against the fake OS and checks answers, decision records, slot snapshots
// and the owner's watermark as exact text. Stop handles the owner's own held core, NotRunning
// covers nothing held or named, Reclaim covers a named core outside the slot, and Mismatch covers
// a slot held by someone else or a request from another connection owner. Every request that
// passes the epoch and peer gates records its generation as stopped. Owned cores are put in place
// by running owner-start first, so these tests also rest on that command.
constexpr char kEpochText[] = "4611686018427387900";
// The first core spawned in a fresh fixture gets this pid.
constexpr std::uint32_t kFirstCore = 5000;

// Expected answer text. An empty reason leaves the member out, and the keys stay in the
// alphabetical order that the dump uses.
std::string answer(const std::string& status, const std::string& reason = "") {
  std::string text = std::string(R"({"helperBootEpoch":)") + kEpochText;
  if (!reason.empty()) text += R"(,"reason":")" + reason + "\"";
  return text + R"(,"status":")" + status + "\"}";
}

// Same shape as the owner-start record, but with route owner-stop and only the stop termination
// filled in. reason, slot and stop are raw JSON, and the request is fixed to the default
// requester.
std::string record_line(const std::string& decision, const std::string& reason, const std::string& slot,
                        const std::string& status, std::uint64_t generation, const std::string& stop = "null") {
  return std::string("[ipc-out] [w4b-owner] {\"decision\":\"") + decision + "\",\"helperBootEpoch\":" + kEpochText +
         ",\"reason\":" + reason + ",\"request\":{\"generation\":" + std::to_string(generation) +
         ",\"ownerPid\":900,\"ownerStartTime\":133400000000000000,\"sessionPrefix\":\"session-\"},\"route\":\"owner-"
         "stop\",\"slot\":" +
         slot + ",\"status\":\"" + status + "\",\"terminations\":{\"identityUnavailable\":null,\"stop\":" + stop +
         ",\"takeover\":null}}";
}

class OwnerStopTest : public CommandTest {
 public:
  nlohmann::json stop(const OwnerStopParams& request, std::optional<TcpPeer> peer = kPeer) {
    return run_owner_stop(commands, request, peer);
  }
  // Owner-start is how these tests get an owned core. Its log lines are dropped so that each test
  // sees only the stop's record.
  void start_owned_core(std::uint64_t generation = 5) {
    ASSERT_EQ(run_owner_start(commands, start_request(generation), kPeer)["status"], "started");
    new_log_lines();
  }
};

// The request is refused at the epoch gate: the slot is not examined, the core keeps running, and
// the stopped watermark stays at 0.
TEST_F(OwnerStopTest, WrongEpochRecordsNoGeneration) {
  start_owned_core();
  OwnerStopParams request = stop_request(9);
  request.expected_helper_boot_epoch = 1;
  EXPECT_EQ(stop(request).dump(), answer("epochMismatch"));
  EXPECT_EQ(new_log_lines(), std::vector<std::string>{record_line("EpochMismatch", "null", R"({"state":"notExamined"})",
                                                                  "epochMismatch", 9)});
  EXPECT_EQ(watermark().highest_stopped_generation, 0u);
  EXPECT_FALSE(processes.exited(kFirstCore));
}

TEST_F(OwnerStopTest, TheOwnerStopsItsCoreWhateverTheGeneration) {
  // Stop generations 3 and 9 run against cores started with 5 and 10, one below and one above, and
  // both stop. The watermark ends at 9, and a later start with generation 9 is stale.
  for (std::uint64_t generation : {3u, 9u}) {
    CommandTest::new_log_lines();
    start_owned_core(generation == 3 ? 5 : 10);
    // The second pass's core is not kFirstCore, so its pid is read back from the fake.
    const std::uint32_t core = processes.last_spawned_pid();
    EXPECT_EQ(stop(stop_request(generation)).dump(), answer("stopped"));
    EXPECT_TRUE(processes.exited(core));
    EXPECT_EQ(new_log_lines(),
              std::vector<std::string>{record_line(
                  "Stop", "null", R"({"state":"empty"})", "stopped", generation,
                  R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})")});
    EXPECT_EQ(snapshot()["state"], "empty");
  }
  EXPECT_EQ(watermark().highest_stopped_generation, 9u);
  EXPECT_EQ(run_owner_start(commands, start_request(9), kPeer)["status"], "staleRejected")
      << "a stopped generation cannot start again";
}

// An ended core counts as stopped, and the slot is emptied, even though terminating it would now
// fail.
TEST_F(OwnerStopTest, ACoreThatHasAlreadyExitedIsStoppedAtTheFirstLook) {
  start_owned_core();
  FakeProcess& core = processes.process(kFirstCore);
  processes.exit(kFirstCore);
  // Windows refuses to terminate a process that has ended.
  core.terminate_error = os::kErrorAccessDenied;
  EXPECT_EQ(stop(stop_request(5)).dump(), answer("stopped"));
  EXPECT_EQ(snapshot()["state"], "empty");
}

// A core that ignores terminate stays with its owner record after the full 1500 ms wait, and the
// answer is failed.
TEST_F(OwnerStopTest, ACoreThatSurvivesIsKeptAndTheAnswerIsFailed) {
  start_owned_core();
  processes.process(kFirstCore).survives_terminate = true;
  const std::string owned = snapshot().dump();
  EXPECT_EQ(stop(stop_request(5)).dump(), answer("failed"));
  EXPECT_EQ(new_log_lines(),
            std::vector<std::string>{record_line(
                "Stop", "\"terminateNotConfirmed\"", owned, "failed", 5,
                R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"waitTimeout"}})")});
  EXPECT_EQ(snapshot().dump(), owned) << "child and owner record kept";
}

// The slot is held and 2000 ms are spent before the stop enters it, which uses up the budget, yet
// the termination wait is still given 300 ms.
TEST_F(OwnerStopTest, TheStopGetsAtLeast300MsEvenWhenTheBudgetIsSpent) {
  start_owned_core();
  processes.process(kFirstCore).survives_terminate = true;
  // Held in an optional so it is released before the join; otherwise the command would block on it
  // for good.
  std::optional<core::LockedSlot> held(core::lock_core_slot(slot));
  nlohmann::json result;
  std::thread command([&] { result = stop(stop_request(5)); });
  // The command has taken its deadline once it looks up the connection owner.
  ASSERT_TRUE(eventually([&] { return tcp.lookups() == 2; }));
  clock.advance(2000ms);
  held.reset();
  command.join();
  nlohmann::json record = nlohmann::json::parse(new_log_lines().back().substr(22));
  EXPECT_EQ(record["terminations"]["stop"]["effectiveBudget"], 300);
}

// Even with nothing to stop, the request's generation is recorded as stopped.
TEST_F(OwnerStopTest, NothingHeldAndNothingNamedIsNotRunning) {
  EXPECT_EQ(stop(stop_request(4)).dump(), answer("notRunning"));
  EXPECT_EQ(new_log_lines(),
            std::vector<std::string>{record_line("NotRunning", "null", R"({"state":"empty"})", "notRunning", 4)});
  EXPECT_EQ(watermark().highest_stopped_generation, 4u);
}

// A named core outside the slot is found by pid and start time and judged by its image path. The
// core file is reclaimed, an unknown pid is notRunning, and another program or a process that
// cannot be opened fails. Each outcome records generation 6 as stopped and reports the slot as
// empty.
TEST_F(OwnerStopTest, ReclaimsANamedCoreByWhatItFinds) {
  struct Case {
    const char* name;
    std::function<void(OwnerStopTest&)> setup;
    std::string status;
    std::string reason;
  };
  const Case cases[] = {
      {"our core", [](OwnerStopTest& t) { t.processes.add(7000, 55, kCorePath); }, "reclaimed", "reclaimed"},
      {"gone", [](OwnerStopTest&) {}, "notRunning", "notFound"},
      {"another program", [](OwnerStopTest& t) { t.processes.add(7000, 55, "C:\\Windows\\notepad.exe"); }, "failed",
       "notOurCore"},
      {"may not be opened",
       [](OwnerStopTest& t) { t.processes.add(7000, 55, kCorePath).open_error = os::kErrorAccessDenied; }, "failed",
       "unverifiable"},
  };
  for (const Case& c : cases) {
    Fresh<OwnerStopTest> t;
    c.setup(t);
    OwnerStopParams request = t.stop_request(6);
    // Pid 7000 and start time 55 match the process that the case adds.
    request.core = core::CoreIdentity{7000, 55, kCoreFinalPath};
    EXPECT_EQ(t.stop(request).dump(), answer(c.status, c.reason)) << c.name;
    EXPECT_EQ(t.new_log_lines(), std::vector<std::string>{record_line("Reclaim", "\"" + c.reason + "\"",
                                                                      R"({"state":"empty"})", c.status, 6)})
        << c.name;
    EXPECT_EQ(t.watermark().highest_stopped_generation, 6u) << c.name;
  }
}

// A slot held by another session of the owner's process, or by a v1 core without owner, is a
// Mismatch. The record shows the slot as it was, the core keeps running and the slot is unchanged,
// yet generation 5 is still recorded as stopped.
TEST_F(OwnerStopTest, SomeoneElsesCoreIsAMismatchAndKeepsRunning) {
  struct Case {
    const char* name;
    std::function<void(OwnerStopTest&)> setup;
    OwnerStopParams request;
  };
  // Same process and start time as the owner, different session.
  OwnerStopParams other_session = stop_request(5, kApp, kAppStart, "another-session");
  const Case cases[] = {
      {"another session of the same process", [](OwnerStopTest& t) { t.start_owned_core(); }, other_session},
      {"a v1 core",
       [](OwnerStopTest& t) {
         auto child = core::spawn_core(t.context, *t.held_core(), "v1");
         core::LockedSlot locked = core::lock_core_slot(t.slot);
         core::install_core(locked, std::move(*child), std::nullopt);
       },
       stop_request(5)},
  };
  for (const Case& c : cases) {
    Fresh<OwnerStopTest> t;
    c.setup(t);
    t.new_log_lines();
    const std::string before = t.snapshot().dump();
    OwnerStopParams request = c.request;
    request.session_id = c.request.session_id;
    nlohmann::json result = t.stop(request);
    EXPECT_EQ(result.dump(), answer("mismatch")) << c.name;
    std::vector<std::string> lines = t.new_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // substr(22) removes the "[ipc-out] [w4b-owner] " prefix.
    nlohmann::json record = nlohmann::json::parse(lines[0].substr(22));
    EXPECT_EQ(record["decision"], "Mismatch") << c.name;
    EXPECT_EQ(record["slot"].dump(), before) << c.name;
    EXPECT_EQ(t.snapshot().dump(), before) << c.name;
    EXPECT_FALSE(t.processes.exited(kFirstCore)) << c.name;
    EXPECT_EQ(t.watermark().highest_stopped_generation, 5u) << c.name;
  }
}

// A request from another connection owner stops at the peer gate with the slot unexamined. Nothing
// is recorded under the owner's identity, so even a UINT64_MAX generation cannot mark the owner's
// generations as stopped. highest_generation stays at the 5 the owner started with.
TEST_F(OwnerStopTest, AStrangerCannotStopOrLockOutTheOwner) {
  start_owned_core(5);
  tcp.set_owner(kPeer.client, kPeer.server, kOtherApp);
  EXPECT_EQ(stop(stop_request(UINT64_MAX)).dump(), answer("mismatch", "requesterNotPeer"));
  EXPECT_EQ(new_log_lines(),
            std::vector<std::string>{
                record_line("Mismatch", "\"requesterNotPeer\"", R"({"state":"notExamined"})", "mismatch", UINT64_MAX)});
  EXPECT_FALSE(processes.exited(kFirstCore));
  EXPECT_EQ(watermark().highest_stopped_generation, 0u) << "no generation recorded for the victim";
  EXPECT_EQ(watermark().highest_generation, 5u);
}

}  // namespace
}  // namespace helper::api::testing
