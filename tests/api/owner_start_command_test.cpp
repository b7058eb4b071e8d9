// owner-start on the fake OS: gates, decisions, launches, deadlines, answers
// and decision records as exact text.
#include <gtest/gtest.h>

#include <thread>

#include "api/owner_start_command.h"
#include "command_fixture.h"
#include "core/launch.h"
#include "os/error.h"

namespace helper::api::testing {
namespace {

using core::testing::eventually;
using core::testing::sha256_hex;

// Drives run_owner_start against the fake OS and fake clock from CommandTest, and checks each
// answer, decision record, slot snapshot and watermark as exact text. The tests follow the gates
// in the order the command takes them: epoch, requester liveness and connection owner, and the
// core file hash. Under the slot lock come the decision (launch, idempotent repeat, stale
// rejection, busy, takeover, spawn) and its launch. Deadline tests hold the slot lock on the test
// thread while the command waits for it on its own thread, advance the clock in between, and then
// read the budget the command had left. Tables of cases run each case in a Fresh fixture, so
// cores, watermarks and log lines never carry over.
constexpr char kEpochText[] = "4611686018427387900";
// The fake OS gives this pid to the first core spawned in a fresh fixture; the tests expect the
// next spawn to get kFirstCore + 1.
constexpr std::uint32_t kFirstCore = 5000;

// Builds one decision record exactly as the command logs it, behind the 22-character prefix
// "[ipc-out] [w4b-owner] " that other tests strip with substr(22). Keys stand in the alphabetical
// order that nlohmann::json dumps them in. reason, slot, takeover and identity_unavailable are
// pasted in as raw JSON, so callers pass "null" or a quoted string such as "\"hashMismatch\"". The
// request part is fixed to owner 900 and its start time, so it only fits requests from the
// fixture's default requester.
std::string record_line(const std::string& decision, const std::string& reason, const std::string& slot,
                        const std::string& status, std::uint64_t generation, const std::string& takeover = "null",
                        const std::string& identity_unavailable = "null") {
  return std::string("[ipc-out] [w4b-owner] {\"decision\":\"") + decision + "\",\"helperBootEpoch\":" + kEpochText +
         ",\"reason\":" + reason + ",\"request\":{\"generation\":" + std::to_string(generation) +
         ",\"ownerPid\":900,\"ownerStartTime\":133400000000000000,\"sessionPrefix\":\"session-\"},\"route\":\"owner-"
         "start\",\"slot\":" +
         slot + ",\"status\":\"" + status + "\",\"terminations\":{\"identityUnavailable\":" + identity_unavailable +
         ",\"stop\":null,\"takeover\":" + takeover + "}}";
}

class OwnerStartTest : public CommandTest {
 public:
  // Sends as kPeer unless a test passes another peer, or std::nullopt for a peer that is not
  // known.
  nlohmann::json start(const OwnerStartParams& request, std::optional<TcpPeer> peer = kPeer) {
    return run_owner_start(commands, request, peer);
  }

  // A core started by v1 /start: held without owner.
  std::uint32_t install_v1_core() {
    // The result is dereferenced below, so the EXPECT only reports a failed spawn rather than
    // stopping the test.
    auto child = core::spawn_core(context, *held_core(), "v1");
    EXPECT_TRUE(child);
    const std::uint32_t pid = child->process->id();
    core::LockedSlot locked = core::lock_core_slot(slot);
    // std::nullopt in place of an owner record leaves the slot holding a child with no owner, the
    // state the owner-start tests must replace or refuse against.
    core::install_core(locked, std::move(*child), std::nullopt);
    return pid;
  }

  // Renders the snapshot expected for an owned core. The core's start time is read from the live
  // slot, so an owned core must already be installed. The lock taken here is released on return,
  // so callers can take a snapshot afterwards.
  std::string owned_slot(std::uint64_t generation, std::uint32_t core_pid, std::uint32_t owner = kApp,
                         std::uint64_t owner_start = kAppStart) {
    core::LockedSlot locked = core::lock_core_slot(slot);
    return std::string("{\"corePid\":") + std::to_string(core_pid) +
           ",\"coreStartTime\":" + std::to_string(locked.owner()->core.start_time) +
           ",\"generation\":" + std::to_string(generation) + ",\"ownerPid\":" + std::to_string(owner) +
           ",\"ownerStartTime\":" + std::to_string(owner_start) +
           ",\"sessionPrefix\":\"session-\",\"state\":\"owned\"}";
  }

  // Runs the command on a thread of its own while the test holds the slot.
  template <class Between>
  nlohmann::json start_while_slot_held(const OwnerStartParams& request, Between between) {
    nlohmann::json answer;
    // Counting opens before the lock lets the wait below see the command's own hash read of the
    // file.
    const int opens_before = files.opens(kCorePath);
    // Held in an optional so it can be released before the join; joining while still holding it
    // would leave the command blocked on the slot for good.
    std::optional<core::LockedSlot> held(core::lock_core_slot(slot));
    std::thread command([&] { answer = start(request); });
    // The hash is done once its worker has finished; the command then waits for the slot.
    EXPECT_TRUE(eventually([&] { return files.opens(kCorePath) > opens_before && hash_jobs.running_workers() == 0; }));
    // Whatever between does, such as advancing the fake clock, happens after the hash and before
    // the command enters the slot, so the time counts against the command's remaining budget.
    between();
    held.reset();
    command.join();
    return answer;
  }
};

// The epoch gate comes first: the answer carries the current epoch, nothing is hashed, no
// connection owner is looked up, no generation is recorded, and the record reports the slot as
// notExamined.
TEST_F(OwnerStartTest, WrongEpochAnswersTheCurrentOneAndTouchesNothing) {
  OwnerStartParams request = start_request(3);
  request.expected_helper_boot_epoch = kEpoch - 4;
  EXPECT_EQ(start(request).dump(),
            std::string("{\"helperBootEpoch\":") + kEpochText + ",\"status\":\"epochMismatch\"}");
  EXPECT_EQ(new_log_lines(), std::vector<std::string>{record_line("EpochMismatch", "null", R"({"state":"notExamined"})",
                                                                  "epochMismatch", 3)});
  EXPECT_EQ(files.opens(kCorePath), 0);
  EXPECT_EQ(tcp.lookups(), 0);
  EXPECT_FALSE(core::lock_core_slot(slot).watermarks().contains(kApp, kAppStart)) << "no generation recorded";
}

TEST_F(OwnerStartTest, PreSlotRefusalsChangeNothing) {
  // The digest that the hashMismatch answer must report for the content that case writes over the
  // core file.
  const std::string other_digest = sha256_hex("MZ another build");
  struct Case {
    const char* name;
    std::function<void(OwnerStartTest&, OwnerStartParams&)> setup;
    std::string answer;
    std::string status;
    std::string reason;
  };
  const std::string epoch = std::string("\"helperBootEpoch\":") + kEpochText;
  // Each case fails a gate before the slot lock. Requester-not-alive answers failedSlotEmpty when
  // nothing is named or held, and failedSlotOccupied when a stale core is named (reported as
  // notExamined) or a v1 core runs. An unreadable file reports an empty actualSha256.
  const Case cases[] = {
      {"requester's start time does not match its pid",
       [](OwnerStartTest& t, OwnerStartParams&) { t.processes.add(kApp, kAppStart + 1); },
       "{" + epoch + R"(,"reason":"requesterNotAlive","status":"failedSlotEmpty"})", "failedSlotEmpty",
       "requesterNotAlive"},
      {"requester not alive, a stale core named",
       [](OwnerStartTest& t, OwnerStartParams& r) {
         // Registering kApp with a start time one past kAppStart makes the pid alive but not the
         // requester's process.
         t.processes.add(kApp, kAppStart + 1);
         r.stale_core = core::CoreIdentity{7000, 55, "C:\\core.exe"};
       },
       "{" + epoch +
           R"(,"reason":"requesterNotAlive","staleCoreDisposition":"notExamined","status":"failedSlotOccupied"})",
       "failedSlotOccupied", "requesterNotAlive"},
      {"requester not alive, a core running",
       [](OwnerStartTest& t, OwnerStartParams&) {
         t.processes.add(kApp, kAppStart + 1);
         t.install_v1_core();
       },
       "{" + epoch + R"(,"reason":"requesterNotAlive","status":"failedSlotOccupied"})", "failedSlotOccupied",
       "requesterNotAlive"},
      {"sent by another process",
       [](OwnerStartTest& t, OwnerStartParams&) { t.tcp.set_owner(kPeer.client, kPeer.server, kOtherApp); },
       "{" + epoch + R"(,"reason":"requesterNotPeer","status":"failedSlotEmpty"})", "failedSlotEmpty",
       "requesterNotPeer"},
      {"another digest",
       [](OwnerStartTest& t, OwnerStartParams&) { ASSERT_TRUE(t.files.write(kCorePath, "MZ another build")); },
       R"({"actualSha256":")" + other_digest + "\"," + epoch +
           R"(,"reason":"hashMismatch","status":"failedSlotEmpty"})",
       "failedSlotEmpty", "hashMismatch"},
      {"unreadable file", [](OwnerStartTest& t, OwnerStartParams&) { t.files.fail_open(kCorePath, 5); },
       R"({"actualSha256":"",)" + epoch + R"(,"reason":"hashIoError","status":"failedSlotEmpty"})", "failedSlotEmpty",
       "hashIoError"},
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps one case's cores, watermarks and log lines out of the next.
    Fresh<OwnerStartTest> t;
    OwnerStartParams request = t.start_request(4);
    c.setup(t, request);
    // Drops any lines logged by the setup, so only the command's record is compared.
    t.new_log_lines();
    // Taken after setup, because the record reports the slot as it stood when refused, and the
    // slot must still match it afterwards.
    const std::string slot_before = t.snapshot().dump();
    EXPECT_EQ(t.start(request).dump(), c.answer) << c.name;
    EXPECT_EQ(t.new_log_lines(),
              std::vector<std::string>{record_line("PreSlotRefusal", "\"" + c.reason + "\"", slot_before, c.status, 4)})
        << c.name;
    EXPECT_EQ(t.snapshot().dump(), slot_before) << c.name;
    // A refusal before the slot must leave no generation recorded for the requester.
    EXPECT_FALSE(core::lock_core_slot(t.slot).watermarks().contains(request.owner_pid, request.owner_start_time))
        << c.name;
  }
}

TEST_F(OwnerStartTest, AnUnknownOrMatchingConnectionOwnerPasses) {
  // A connection owner that matches kApp passes. So do an unknown peer and a connection table that
  // cannot be read; the latter only logs a warning.
  tcp.set_owner(kPeer.client, kPeer.server, kApp);
  EXPECT_EQ(start(start_request(1))["status"], "started");
  EXPECT_EQ(start(start_request(1), std::nullopt)["status"], "started") << "no peer known";
  tcp.fail(5);
  EXPECT_EQ(start(start_request(1))["status"], "started") << "an unreadable table lets the request pass";
  // rfind at position 0 tests for a prefix. The warning is the first new line because the
  // successful starts before it log no record.
  EXPECT_EQ(new_log_lines().front().rfind("[ipc-out] [w4b] owner-start: the requester's connection owner could not "
                                          "be read: ",
                                          0),
            0u);
}

TEST_F(OwnerStartTest, LaunchesThenRepeatsIdempotentlyThenTakesOverWithANewerGeneration) {
  // The fake clock is not advanced, so the spawned core's creation time equals this value.
  const std::uint64_t created = clock.system_time_filetime();
  // The raw string holds JSON escapes for the extended-length form of the core path that the
  // answer reports.
  const std::string core_json =
      R"({"canonicalPath":"\\\\?\\C:\\Vantorel\\core.exe","pid":5000,"startTime":)" + std::to_string(created) + "}";
  const std::string started = std::string(R"({"core":)") + core_json + R"(,"helperBootEpoch":)" + kEpochText +
                              R"(,"idempotent":false,"sessionId":"session-one-abcdef","status":"started"})";
  EXPECT_EQ(start(start_request(1)).dump(), started);
  EXPECT_TRUE(new_log_lines().empty()) << "a start writes no decision record";
  ASSERT_EQ(processes.spawns().size(), 1u);
  EXPECT_EQ(processes.spawns()[0].program, kCorePath);
  EXPECT_EQ(processes.spawns()[0].argument, "--config c.json");
  EXPECT_EQ(snapshot().dump(), owned_slot(1, kFirstCore));

  // Repeats with the same generation and session are idempotent: the same core answers and no
  // process is spawned.
  for (int repeat = 0; repeat < 3; ++repeat) {
    nlohmann::json again = start(start_request(1));
    EXPECT_EQ(again["idempotent"], true);
    EXPECT_EQ(again["core"].dump(), core_json);
  }
  EXPECT_EQ(processes.spawns().size(), 1u) << "no new process for a repeat";

  // The same generation from a different session is refused with its own reason. Its record is
  // dropped at 181, so only the later stale record is compared.
  nlohmann::json other_session = start(start_request(1, kApp, kAppStart, "another-session"));
  EXPECT_EQ(other_session.dump(), std::string(R"({"helperBootEpoch":)") + kEpochText +
                                      R"(,"reason":"sameGenerationDifferentSession","status":"staleRejected"})");
  new_log_lines();

  // Generation 2 takes over: the generation 1 core is ended, and a new core gets pid 5001.
  nlohmann::json takeover = start(start_request(2));
  EXPECT_EQ(takeover["status"], "started");
  EXPECT_EQ(takeover["core"]["pid"], kFirstCore + 1);
  EXPECT_TRUE(processes.exited(kFirstCore)) << "the core of generation 1 was ended";

  // Generation 1 is now below the owned generation 2, so it is stale with a null reason. Unlike a
  // start, it writes a record, which shows the slot of generation 2.
  EXPECT_EQ(start(start_request(1)).dump(),
            std::string(R"({"helperBootEpoch":)") + kEpochText + R"(,"reason":null,"status":"staleRejected"})");
  EXPECT_EQ(new_log_lines(), std::vector<std::string>{record_line("StaleRejected", "null",
                                                                  owned_slot(2, kFirstCore + 1), "staleRejected", 1)});
}

TEST_F(OwnerStartTest, AFileThatChangedRefusesEvenTheIdempotentRepeat) {
  ASSERT_EQ(start(start_request(1))["status"], "started");
  // The hash worker lets go of the file just after it answered.
  ASSERT_TRUE(eventually([&] { return hash_jobs.running_workers() == 0; }));
  // Writing only after the hash worker is done lets the write succeed. The changed digest then
  // refuses even a same-generation repeat, so the hash is checked ahead of the idempotency
  // decision, and the answer is failedSlotOccupied because the generation 1 core still holds the
  // slot.
  ASSERT_TRUE(files.write(kCorePath, "MZ another build"));
  nlohmann::json refused = start(start_request(1));
  EXPECT_EQ(refused["reason"], "hashMismatch");
  EXPECT_EQ(refused["status"], "failedSlotOccupied");
}

// Another app gets busy, whatever its generation, while kApp, the current owner, is alive. Once
// kApp is gone, the same request takes over, ends the first core and marks kApp's generation 1 as
// stopped.
TEST_F(OwnerStartTest, AnotherLiveInstanceIsBusyUntilItsOwnerIsGone) {
  ASSERT_EQ(start(start_request(1))["status"], "started");
  OwnerStartParams second = start_request(7, kOtherApp, kOtherAppStart, kOtherSession);
  EXPECT_EQ(start(second).dump(), std::string(R"({"helperBootEpoch":)") + kEpochText + R"(,"status":"busy"})");
  processes.remove(kApp);
  nlohmann::json taken = start(second);
  EXPECT_EQ(taken["status"], "started");
  EXPECT_EQ(taken["sessionId"], kOtherSession);
  EXPECT_TRUE(processes.exited(kFirstCore));
  EXPECT_EQ(watermark(kApp, kAppStart).highest_stopped_generation, 1u) << "the displaced owner is marked";
}

// When the owned core has exited, a same-generation repeat launches a new core and is answered as
// not idempotent. Displacing the exited record marks generation 1 as stopped, so a further repeat
// is staleRejected instead of launching again.
TEST_F(OwnerStartTest, ACoreThatExitedByItselfIsStartedAgainOnceOnly) {
  ASSERT_EQ(start(start_request(1))["status"], "started");
  processes.exit(kFirstCore);
  nlohmann::json again = start(start_request(1));
  EXPECT_EQ(again["status"], "started");
  EXPECT_EQ(again["idempotent"], false);
  EXPECT_EQ(again["core"]["pid"], kFirstCore + 1);
  EXPECT_EQ(start(start_request(1))["status"], "staleRejected") << "the displaced record marked generation 1";
}

// A core held without owner is ended and replaced, and the slot ends up owned.
TEST_F(OwnerStartTest, ReplacesACoreStartedByV1) {
  const std::uint32_t v1 = install_v1_core();
  nlohmann::json answer = start(start_request(1));
  EXPECT_EQ(answer["status"], "started");
  EXPECT_TRUE(processes.exited(v1));
  EXPECT_EQ(snapshot()["state"], "owned");
}

// The fake core ignores terminate, so the takeover cannot confirm its end. The old owner keeps the
// slot, no second core is spawned, and the record shows the full 1500 ms wait ending in
// waitTimeout.
TEST_F(OwnerStartTest, ACoreThatSurvivesTheTakeoverStaysWithItsOwner) {
  ASSERT_EQ(start(start_request(1))["status"], "started");
  processes.process(kFirstCore).survives_terminate = true;
  EXPECT_EQ(start(start_request(2)).dump(), std::string(R"({"error":null,"helperBootEpoch":)") + kEpochText +
                                                R"(,"reason":"terminateNotConfirmed","status":"failedSlotOccupied"})");
  EXPECT_EQ(new_log_lines(),
            std::vector<std::string>{record_line(
                "TakeOver", "\"terminateNotConfirmed\"", owned_slot(1, kFirstCore), "failedSlotOccupied", 2,
                R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"waitTimeout"}})")});
  EXPECT_EQ(processes.spawns().size(), 1u);
}

// A named stale core whose pid and start time match a running process of another program blocks
// the launch, and that process is left running.
TEST_F(OwnerStartTest, AStaleCoreOfAnotherProgramBlocksTheLaunchAGoneOneDoesNot) {
  processes.add(7000, 55, "C:\\Windows\\notepad.exe");
  OwnerStartParams request = start_request(1);
  request.stale_core = core::CoreIdentity{7000, 55, kCoreFinalPath};
  EXPECT_EQ(start(request).dump(), std::string(R"({"error":null,"helperBootEpoch":)") + kEpochText +
                                       R"(,"reason":"notOurCore","status":"failedSlotOccupied"})");
  EXPECT_TRUE(processes.spawns().empty());
  EXPECT_FALSE(processes.exited(7000));

  request.owner_generation = 2;
  // A pid the fake OS does not know leaves no stale core in the way, so the launch goes ahead.
  request.stale_core = core::CoreIdentity{7001, 55, kCoreFinalPath};
  EXPECT_EQ(start(request)["status"], "started");
}

// An idempotent repeat launches nothing, so the named stale core is never sent a terminate, even
// though it runs the core file.
TEST_F(OwnerStartTest, AStaleCoreIsNotExaminedWhenTheDecisionLaunchesNothing) {
  ASSERT_EQ(start(start_request(1))["status"], "started");
  processes.add(7000, 55, kCorePath);
  OwnerStartParams repeat = start_request(1);
  repeat.stale_core = core::CoreIdentity{7000, 55, kCoreFinalPath};
  EXPECT_EQ(start(repeat)["idempotent"], true);
  EXPECT_EQ(processes.process(7000).terminate_calls, 0);
}

// Each failure follows a Spawn decision for generation 2 after the generation 1 core exited. A
// failed launch leaves the slot empty and logs the error before the record. A launched core whose
// creation time cannot be read is terminated; if it survives, the slot keeps it as an ownerless
// child and the answer is failedSlotOccupied. Every case marks the displaced generation 1 as
// stopped.
TEST_F(OwnerStartTest, LaunchFailuresAnswerByWhatTheSlotHolds) {
  struct Case {
    const char* name;
    std::function<void(OwnerStartTest&)> setup;
    std::string status;
    std::string reason;
    std::string error;
    std::string slot_state;
  };
  const Case cases[] = {
      {"the start fails", [](OwnerStartTest& t) { t.processes.fail_spawns(2); }, "failedSlotEmpty", "spawnFailed",
       os::make_error(2).text, "empty"},
      {"identity lost, core ended",
       [](OwnerStartTest& t) { t.processes.on_spawn([](auto& p, auto&) { p.creation_time_error = 5; }); },
       "failedSlotEmpty", "spawnIdentityUnavailable", "spawnIdentityUnavailable", "empty"},
      {"identity lost, core survives",
       [](OwnerStartTest& t) {
         // The hook runs for each spawned fake process; failing its creation-time read leaves the
         // launched core without an identity.
         t.processes.on_spawn([](auto& p, auto&) {
           p.creation_time_error = 5;
           p.survives_terminate = true;
         });
       },
       "failedSlotOccupied", "spawnIdentityUnavailable", "spawnIdentityUnavailable", "ownerlessChild"},
  };
  for (const Case& c : cases) {
    Fresh<OwnerStartTest> t;
    // The owner's core has exited by itself: the decision is Spawn.
    ASSERT_EQ(t.start(t.start_request(1))["status"], "started");
    t.processes.exit(kFirstCore);
    if (c.slot_state != "ownerlessChild") {
      // Let the exited core go, so that only the failed launch decides the slot.
      core::LockedSlot locked = core::lock_core_slot(t.slot);
      locked.child().reset();
    }
    c.setup(t);
    t.new_log_lines();
    nlohmann::json answer = t.start(t.start_request(2));
    EXPECT_EQ(answer.dump(), std::string(R"({"error":")") + c.error + R"(","helperBootEpoch":)" + kEpochText +
                                 R"(,"reason":")" + c.reason + R"(","status":")" + c.status + "\"}")
        << c.name;
    std::vector<std::string> lines = t.new_log_lines();
    // Only the failedSlotEmpty cases log the error text as a line of its own ahead of the record.
    const std::size_t expected_lines = c.status == "failedSlotEmpty" ? 2 : 1;
    ASSERT_EQ(lines.size(), expected_lines) << c.name;
    if (expected_lines == 2) {
      EXPECT_EQ(lines[0], c.error) << c.name;
    }
    // Parsing the record after its prefix lets single fields be checked without spelling out the
    // full text.
    nlohmann::json record = nlohmann::json::parse(lines.back().substr(std::string("[ipc-out] [w4b-owner] ").size()));
    EXPECT_EQ(record["decision"], "Spawn") << c.name;
    EXPECT_EQ(record["slot"]["state"], c.slot_state) << c.name;
    // identityUnavailable holds the termination of the identity-less core only in those cases;
    // otherwise it is null.
    EXPECT_EQ(record["terminations"]["identityUnavailable"].is_null(), c.reason != "spawnIdentityUnavailable")
        << c.name;
    EXPECT_EQ(t.snapshot()["state"], c.slot_state) << c.name;
    EXPECT_EQ(t.watermark().highest_stopped_generation, 1u) << c.name << ": the displaced owner is marked";
  }
}

// The file read stalls, so the hash misses its 1200 ms share. The clock is advanced only once the
// command waits on the hash job, and the file is released after the join, so the answer cannot
// come from a finished hash. The slot is reported as it really is, empty, and nothing is launched.
TEST_F(OwnerStartTest, AHashSlowerThanItsShareAnswersFromTheSlot) {
  files.stall(kCorePath);
  nlohmann::json answer;
  std::thread command([&] { answer = start(start_request(1)); });
  ASSERT_TRUE(eventually([&] { return hash_jobs.waiting_callers() == 1; }));
  clock.advance(1200ms);
  command.join();
  files.release(kCorePath);
  EXPECT_EQ(answer.dump(), std::string(R"({"actualSha256":"","helperBootEpoch":)") + kEpochText +
                               R"(,"reason":"hashDeadlineExceeded","status":"failedSlotEmpty"})");
  std::vector<std::string> lines = new_log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[ipc-out] [w4b] owner-start: core hash exceeded 1200ms budget -- answering from the real slot state "
            "without spawning");
  EXPECT_EQ(lines[1],
            record_line("PreSlotRefusal", "\"hashDeadlineExceeded\"", R"({"state":"empty"})", "failedSlotEmpty", 1));
}

// Advancing 2400 ms while the command waits for the slot uses up the budget. The Spawn decision
// therefore fails before any process is created, and the error name is logged ahead of the record.
TEST_F(OwnerStartTest, ABudgetSpentBeforeTheStartStartsNothing) {
  nlohmann::json answer = start_while_slot_held(start_request(1), [&] { clock.advance(2400ms); });
  EXPECT_EQ(answer.dump(), std::string(R"({"error":"deadlineExceededBeforeSpawn","helperBootEpoch":)") + kEpochText +
                               R"(,"reason":"spawnFailed","status":"failedSlotEmpty"})");
  EXPECT_TRUE(processes.spawns().empty());
  EXPECT_EQ(new_log_lines(), (std::vector<std::string>{"deadlineExceededBeforeSpawn",
                                                       record_line("Spawn", "\"spawnFailed\"", R"({"state":"empty"})",
                                                                   "failedSlotEmpty", 1)}));
}

// With 1600 ms spent while the slot is held, the single wait on the stale core gets 800 ms, which
// fits a 2400 ms whole budget (2400 - 1600). The wait times out, and the answer is unverifiable.
TEST_F(OwnerStartTest, TheStaleCoreGetsWhatIsLeftOfTheBudget) {
  // A core of ours that this helper may not terminate: only its exit is waited for.
  FakeProcess& stale = processes.add(7000, 55, kCorePath);
  stale.open_terminate_error = os::kErrorAccessDenied;
  OwnerStartParams request = start_request(1);
  request.stale_core = core::CoreIdentity{7000, 55, kCoreFinalPath};
  nlohmann::json answer = start_while_slot_held(request, [&] { clock.advance(1600ms); });
  EXPECT_EQ(answer["reason"], "unverifiable");
  EXPECT_EQ(processes.process(7000).wait_timeouts, std::vector<std::uint32_t>{800});
}

// With 1000 ms spent before the slot, the takeover wait gets 1400 ms instead of the 1500 ms seen
// when nothing was spent. This fits the smaller of 1500 and the 2400 - 1000 left.
TEST_F(OwnerStartTest, TheTakeoverGetsWhatIsLeftOfTheBudget) {
  ASSERT_EQ(start(start_request(1))["status"], "started");
  processes.process(kFirstCore).survives_terminate = true;
  new_log_lines();
  start_while_slot_held(start_request(2), [&] { clock.advance(1000ms); });
  nlohmann::json record = nlohmann::json::parse(new_log_lines().back().substr(22));
  EXPECT_EQ(record["terminations"]["takeover"]["effectiveBudget"], 1400);
}

}  // namespace
}  // namespace helper::api::testing
