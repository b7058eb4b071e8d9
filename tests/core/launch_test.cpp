// From a held executable to a running, identified core.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/launch.h"
#include "core/launch_image.h"
#include "core/stderr_mirror.h"
#include "core_fixture.h"

namespace helper::core::testing {
namespace {

// The requester whose pid and creation time launch_core checks before starting anything. The
// constructor registers it as a live process.
constexpr std::uint32_t kRequester = 900;
constexpr std::uint64_t kRequesterStart = 133400000000000000ULL;

// launch() locks the slot for the whole call and passes a deadline relative to the test clock. It
// also passes the fixed argument "--config x" and the canonical path the identity should carry.
class LaunchTest : public CoreTest {
 protected:
  LaunchTest() { processes.add(kRequester, kRequesterStart); }

  // Tests pass a smaller deadline_in to reach the refused-before-start and clamped-budget
  // branches. For example, 0 ms gives deadlineExceededBeforeSpawn.
  LaunchOutcome launch(HeldExecutablePtr held, Duration deadline_in = 2400ms) {
    LockedSlot locked = lock_core_slot(slot);
    return launch_core(locked, kRequester, kRequesterStart, clock.steady_now() + deadline_in, *held, "--config x",
                       "\\\\?\\C:\\canonical\\core.exe");
  }
};

TEST_F(LaunchTest, CanonicalPathIsTheHeldFilesFinalPathOrTheTextAsGiven) {
  HeldExecutablePtr held = held_core();
  // Another file under the requested path by now changes nothing: the path is not opened again.
  files.set_final_path(kCorePath, "\\\\?\\C:\\elsewhere\\core.exe");
  // The result comes from the held file, so a later change to what kCorePath resolves to does not
  // show here.
  EXPECT_EQ(resolve_canonical_path(*held), kCoreFinalPath);

  EXPECT_TRUE(files.write("C:\\odd.exe", "x"));
  // A final path that is not valid UTF-8 is not used. The text as given comes back instead.
  files.set_final_path("C:\\odd.exe", "\\\\?\\C:\\\xFF.exe");
  EXPECT_EQ(resolve_canonical_path(**file_digest(files, "C:\\odd.exe")), "C:\\odd.exe") << "not valid UTF-8";
  // When reading the final path fails, the same fallback applies: the requested text is returned.
  files.fail_final_path("C:\\odd.exe", os::kErrorAccessDenied);
  EXPECT_EQ(resolve_canonical_path(**file_digest(files, "C:\\odd.exe")), "C:\\odd.exe");
}

// launch_image_path turns a "\\?\" final path into its plain Win32 form, with "\\?\UNC\" becoming
// "\\". It refuses whenever normalising that plain form could reach a different file. Every
// refusal uses the one message checked below.
TEST(LaunchImagePath, OnlyAPlainPathThatNormalisationLeavesAloneIsStarted) {
  struct Case {
    const char* final_path;
    const char* image;  // nullptr: refused
  } cases[] = {
      {"\\\\?\\C:\\u\\core.exe", "C:\\u\\core.exe"},
      {"\\\\?\\UNC\\server\\share\\core.exe", "\\\\server\\share\\core.exe"},
      {"C:\\Program Files\\Vantorel\\core.v2.exe", "C:\\Program Files\\Vantorel\\core.v2.exe"},
      {"\\\\?\\C:\\u\\core.exe.", nullptr},     // trailing dot: would start C:\u\core.exe
      {"\\\\?\\C:\\u\\core.exe ", nullptr},     // trailing space
      {"\\\\?\\C:\\u\\core.exe. . ", nullptr},  // dots and spaces
      {"\\\\?\\C:\\x.\\core.exe", nullptr},     // folder with a trailing dot
      {"\\\\?\\C:\\x \\core.exe", nullptr},     // folder with a trailing space
      {"\\\\?\\C:\\u\\..\\core.exe", nullptr},  // ".." component
      {"\\\\?\\C:\\u\\.\\core.exe", nullptr},   // "." component
      {"\\\\?\\C:\\u\\\\core.exe", nullptr},    // empty component
      {"\\\\?\\C:\\u/x\\core.exe", nullptr},    // "/" is a separator in plain paths
      {"\\\\?\\C:\\u\\nul.exe", nullptr},       // device name
      {"\\\\?\\C:\\u\\COM1", nullptr},          // device name
      {"\\\\?\\UNC\\server\\share.\\core.exe", nullptr},
      {"\\\\?\\Volume{0}\\core.exe", nullptr},  // no plain form
      {"C:\\u\\core.exe.", nullptr},
      {"core.exe", nullptr},  // not absolute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.final_path);
    auto image = launch_image_path(c.final_path);
    if (c.image == nullptr) {
      ASSERT_FALSE(image) << image.value();
      EXPECT_EQ(image.error(), "refused to start " + std::string(c.final_path) +
                                   ": its plain path would name another file after Win32 path normalisation");
    } else {
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(*image, c.image);
    }
  }
  // Too long for the plain form: the "\\?\" form, which is never normalised.
  const std::string long_path = "\\\\?\\C:\\" + std::string(300, 'a') + "\\core.exe.";
  auto long_image = launch_image_path(long_path);
  ASSERT_TRUE(long_image);
  EXPECT_EQ(*long_image, long_path);
}

// Both spawn_core and launch_core stop before asking the OS to start anything. launch_core reports
// Refused with the same text spawn_core gave.
TEST_F(LaunchTest, AHeldFileWhosePlainPathNamesAnotherFileIsNotStarted) {
  // Created through "\\?\C:\u\core.exe."; its plain form starts C:\u\core.exe.
  ASSERT_TRUE(files.write("\\\\?\\C:\\u\\core.exe.", kCoreContent));
  HeldExecutablePtr held = *file_digest(files, "\\\\?\\C:\\u\\core.exe.");
  auto child = spawn_core(context, *held, "");
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, kRefusedImageError);
  EXPECT_EQ(child.error().text,
            "refused to start \\\\?\\C:\\u\\core.exe.: its plain path would name another file "
            "after Win32 path normalisation");
  EXPECT_TRUE(processes.spawns().empty());

  LaunchOutcome outcome = launch(held);
  EXPECT_EQ(outcome.result, LaunchResult::Refused);
  EXPECT_EQ(outcome.error, child.error().text);
  EXPECT_TRUE(processes.spawns().empty());
}

TEST_F(LaunchTest, AHeldFileWhoseFinalPathCannotBeReadIsNotStarted) {
  // Without the held file's final path there is no image to start. The spawn is refused rather
  // than falling back to the requested path.
  files.fail_final_path(kCorePath, os::kErrorAccessDenied);
  auto child = spawn_core(context, *held_core(), "");
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text, "final path of the hashed executable unreadable: Access is denied. (os error 5)");
  EXPECT_TRUE(processes.spawns().empty()) << "the requested path may lead elsewhere by now";
}

TEST_F(LaunchTest, SpawnStartsTheHeldFileWithTheRequestedPathAndOneArgument) {
  HeldExecutablePtr held = held_core();
  // What another user sees while the start is under way.
  std::optional<os::Error> swap_attempt;
  // This hook runs while the start is in progress and tries to replace the file at the requested
  // path. The expected sharing violation shows the held file cannot be swapped before it starts.
  processes.on_spawn([&](FakeProcess&, const os::SpawnRequest&) {
    auto written = files.write(kCorePath, "MZ evil");
    if (!written) swap_attempt = written.error();
  });
  // The argument goes through unchanged, including its quotes and trailing backslash.
  auto child = spawn_core(context, *held, "a \"quoted\" arg\\");
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_EQ(processes.spawns().size(), 1u);
  const os::SpawnRequest& request = processes.spawns().front();
  EXPECT_EQ(request.program, kCorePath);
  EXPECT_EQ(request.image, "C:\\Vantorel\\core.exe") << "the plain form of the held file's final path";
  EXPECT_EQ(request.argument, "a \"quoted\" arg\\");
  ASSERT_TRUE(swap_attempt) << "the file could be replaced between its digest and its start";
  EXPECT_EQ(swap_attempt->code, os::kErrorSharingViolation);
  // spawn_core starts no stderr mirror, so the child still holds its stderr pipe.
  EXPECT_TRUE(child->stderr_read);
}

TEST_F(LaunchTest, SpawnFailureIsTheOsError) {
  processes.fail_spawns(193);
  auto child = spawn_core(context, *held_core(), "");
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().text, "%1 is not a valid Win32 application. (os error 193)");
}

TEST_F(LaunchTest, LaunchedCoreIsIdentifiedAndMirrored) {
  // The pipe already holds a line, so the mirror thread has something to copy into the log before
  // the pipe closes.
  auto pipe = std::make_shared<FakePipe>();
  pipe->write("core up\n");
  processes.next_stderr(pipe);
  // The identity's start time is expected to equal this system time, as read for the newly spawned
  // process.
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
  // The mirror is expected to read to the end and close its side, so the log check that follows
  // sees every line.
  EXPECT_TRUE(pipe->wait_reader_closed(10s));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"core up"});
  EXPECT_EQ(threads.started("core-stderr-mirror"), 1);
}

// Every refusal leaves no child, no identity and no termination record. Only the last case, where
// the OS start itself fails, gets as far as a spawn attempt.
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
    // Each pass re-adds the requester and clears the spawn failure left over from earlier passes
    // before the case's script runs.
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
    // The failing start was attempted, so only the other cases must leave the spawn count
    // unchanged.
    if (c.error != "Access is denied. (os error 5)") {
      EXPECT_EQ(processes.spawns().size(), spawns_before) << "nothing started";
    }
  }
}

TEST_F(LaunchTest, ACoreWhoseIdentityCannotBeReadIsTerminated) {
  // The child starts, but its creation time cannot be read, so no identity can be built.
  // launch_core must end it instead.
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

// The wait budget is the time left before the deadline, clamped to 300 to 1500 ms. So 2400 ms
// gives 1500, 800 ms gives 800, and 10 ms gives 300. The kept child is waited on for exactly that
// long.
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
