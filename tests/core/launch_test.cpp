// From a held executable to a running, identified core.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/launch.h"
#include "core/stderr_mirror.h"
#include "core_fixture.h"

namespace helper::core::testing {
namespace {

constexpr std::uint32_t kRequester = 900;
constexpr std::uint64_t kRequesterStart = 133400000000000000ULL;

class LaunchTest : public CoreTest {
 protected:
  LaunchTest() { processes.add(kRequester, kRequesterStart); }

  LaunchOutcome launch(HeldExecutablePtr held, Duration deadline_in = 2400ms) {
    LockedSlot locked = lock_core_slot(slot);
    return launch_core(locked, kRequester, kRequesterStart, clock.steady_now() + deadline_in, *held, "--config x",
                       "\\\\?\\C:\\canonical\\core.exe");
  }
};

TEST_F(LaunchTest, CanonicalPathIsTheFinalPathOrTheTextAsGiven) {
  EXPECT_EQ(resolve_canonical_path(context, kCorePath), kCoreFinalPath);
  EXPECT_EQ(resolve_canonical_path(context, "C:\\missing.exe"), "C:\\missing.exe");
  EXPECT_TRUE(files.write("C:\\odd.exe", "x"));
  files.set_final_path("C:\\odd.exe", "\\\\?\\C:\\\xFF.exe");
  EXPECT_EQ(resolve_canonical_path(context, "C:\\odd.exe"), "C:\\odd.exe") << "not valid UTF-8";
  files.fail_final_path("C:\\odd.exe", os::kErrorAccessDenied);
  EXPECT_EQ(resolve_canonical_path(context, "C:\\odd.exe"), "C:\\odd.exe");
}

TEST_F(LaunchTest, SpawnStartsTheHeldFileWithTheRequestedPathAndOneArgument) {
  HeldExecutablePtr held = held_core();
  // What another user sees while the start is under way.
  std::optional<os::Error> swap_attempt;
  processes.on_spawn([&](FakeProcess&, const os::SpawnRequest&) {
    auto written = files.write(kCorePath, "MZ evil");
    if (!written) swap_attempt = written.error();
  });
  auto child = spawn_core(context, *held, "a \"quoted\" arg\\");
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_EQ(processes.spawns().size(), 1u);
  const os::SpawnRequest& request = processes.spawns().front();
  EXPECT_EQ(request.program, kCorePath);
  EXPECT_EQ(request.image, kCoreFinalPath);
  EXPECT_EQ(request.argument, "a \"quoted\" arg\\");
  ASSERT_TRUE(swap_attempt) << "the file could be replaced between its digest and its start";
  EXPECT_EQ(swap_attempt->code, os::kErrorSharingViolation);
  EXPECT_TRUE(child->stderr_read);
}

TEST_F(LaunchTest, SpawnFailureIsTheOsError) {
  processes.fail_spawns(193);
  auto child = spawn_core(context, *held_core(), "");
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text, "%1 is not a valid Win32 application. (os error 193)");
}

TEST_F(LaunchTest, LaunchedCoreIsIdentifiedAndMirrored) {
  auto pipe = std::make_shared<FakePipe>();
  pipe->write("core up\n");
  processes.next_stderr(pipe);
  clock.set_system_time(133600000000000000ULL);
  LaunchOutcome outcome = launch(held_core());
  ASSERT_EQ(outcome.result, LaunchResult::Launched);
  EXPECT_EQ(outcome.error, "");
  ASSERT_TRUE(outcome.child);
  ASSERT_TRUE(outcome.identity);
  EXPECT_EQ(*outcome.identity,
            (CoreIdentity{processes.last_spawned_pid(), 133600000000000000ULL, "\\\\?\\C:\\canonical\\core.exe"}));
  EXPECT_FALSE(outcome.identity_unavailable);
  EXPECT_FALSE(outcome.child->stderr_read) << "the mirror took the pipe";
  EXPECT_TRUE(pipe->wait_reader_closed(10s));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"core up"});
  EXPECT_EQ(threads.started("core-stderr-mirror"), 1);
}

TEST_F(LaunchTest, RefusedBeforeTheStart) {
  struct Case {
    const char* name;
    std::function<void(LaunchTest&)> script;
    Duration deadline_in;
    std::string error;
  } cases[] = {
      {"requester gone", [](LaunchTest& t) { t.processes.process(kRequester).open_error = os::kErrorInvalidParameter; },
       2400ms, "requesterExitedBeforeSpawn"},
      {"requester unknown", [](LaunchTest& t) { t.processes.process(kRequester).open_error = os::kErrorAccessDenied; },
       2400ms, "requesterExitedBeforeSpawn"},
      {"requester pid reused", [](LaunchTest& t) { t.processes.process(kRequester).creation_time += 1; }, 2400ms,
       "requesterExitedBeforeSpawn"},
      {"deadline passed", nullptr, 0ms, "deadlineExceededBeforeSpawn"},
      {"the start fails", [](LaunchTest& t) { t.processes.fail_spawns(os::kErrorAccessDenied); }, 2400ms,
       "Access is denied. (os error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processes.add(kRequester, kRequesterStart);
    processes.fail_spawns(0);
    const std::size_t spawns_before = processes.spawns().size();
    if (c.script) c.script(*this);
    LaunchOutcome outcome = launch(held_core(), c.deadline_in);
    EXPECT_EQ(outcome.result, LaunchResult::Refused);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_FALSE(outcome.child);
    EXPECT_FALSE(outcome.identity);
    EXPECT_FALSE(outcome.identity_unavailable);
    if (c.error != "Access is denied. (os error 5)") {
      EXPECT_EQ(processes.spawns().size(), spawns_before) << "nothing started";
    }
  }
}

TEST_F(LaunchTest, ACoreWhoseIdentityCannotBeReadIsTerminated) {
  processes.on_spawn([](FakeProcess& p, const os::SpawnRequest&) { p.creation_time_error = os::kErrorAccessDenied; });
  const TimePoint start = clock.steady_now();
  LaunchOutcome outcome = launch(held_core());
  EXPECT_EQ(outcome.result, LaunchResult::IdentityLostChildGone);
  EXPECT_EQ(outcome.error, "spawnIdentityUnavailable");
  EXPECT_FALSE(outcome.child);
  EXPECT_TRUE(processes.exited(processes.last_spawned_pid()));
  EXPECT_EQ(processes.process(processes.last_spawned_pid()).open_handles, 0);
  ASSERT_TRUE(outcome.identity_unavailable);
  EXPECT_EQ(nlohmann::json(*outcome.identity_unavailable).dump(),
            R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})");
  EXPECT_EQ(clock.steady_now(), start);
  EXPECT_EQ(threads.started("core-stderr-mirror"), 0);
}

TEST_F(LaunchTest, ACoreWithoutIdentityThatSurvivesIsKeptWithin300To1500Ms) {
  processes.on_spawn([](FakeProcess& p, const os::SpawnRequest&) {
    p.creation_time_error = os::kErrorAccessDenied;
    p.survives_terminate = true;
  });
  struct Case {
    Duration deadline_in;
    std::uint64_t budget_ms;
  } cases[] = {{2400ms, 1500}, {800ms, 800}, {10ms, 300}};
  for (const Case& c : cases) {
    const TimePoint start = clock.steady_now();
    LaunchOutcome outcome = launch(held_core(), c.deadline_in);
    EXPECT_EQ(outcome.result, LaunchResult::IdentityLostChildKept);
    EXPECT_EQ(outcome.error, "spawnIdentityUnavailable");
    ASSERT_TRUE(outcome.child);
    EXPECT_TRUE(outcome.child->stderr_read) << "no mirror for a core that is being ended";
    EXPECT_EQ(outcome.identity_unavailable->effective_budget_ms, c.budget_ms);
    EXPECT_EQ(outcome.identity_unavailable->terminal.kind, TerminalState::Kind::WaitTimeout);
    EXPECT_EQ(clock.steady_now() - start, std::chrono::milliseconds(c.budget_ms));
  }
}

}  // namespace
}  // namespace helper::core::testing
