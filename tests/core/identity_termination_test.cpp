// Terminating a core named only by its CoreIdentity: every branch.
#include <gtest/gtest.h>

#include <thread>

#include "core/identity_termination.h"
#include "core_fixture.h"

namespace helper::core::testing {
namespace {

// Every case registers its process under this pid. The call under test then opens that pid and
// checks it against identity().
constexpr std::uint32_t kPid = 700;
// This is the creation time that identity() carries. A case that reports kStart + 1 makes the same
// pid look like a newer process, and the call answers NotFound.
constexpr std::uint64_t kStart = 133500000000000000ULL;
// The fake process reports this image path, and each loop pass rewrites kCoreContent here. The
// cases that rewrite or remove this file change what the image hash sees.
constexpr char kImage[] = "C:\\Vantorel\\core.exe";

// identity() names kCoreFinalPath while the process reports kImage. The plain case still expects
// Reclaimed, so these two count as the same image when compared.
class IdentityTerminationTest : public CoreTest {
 protected:
  // Returns the added process so that a case's script can change its behaviour before
  // terminate_core_by_identity runs.
  FakeProcess& running_core() { return processes.add(kPid, kStart, kImage); }
  CoreIdentity identity() const { return CoreIdentity{kPid, kStart, kCoreFinalPath}; }
};

TEST_F(IdentityTerminationTest, Branches) {
  using R = IdentityTerminationResult;
  // The wait after a kill is clamped to between 300 and 1500 ms. A 100 ms budget still waits 300
  // ms, and a 5 s budget waits only 1500 ms. Cases that never reach a wait leave last_wait empty.
  struct Case {
    const char* name;
    std::function<void(FakeProcess&, IdentityTerminationTest&)> script;
    Duration budget;
    R expected;
    // This is true when terminate was called at least once, whatever the result. A refused kill
    // (terminate_error set) still counts as called.
    bool terminated;
    // The last wait's time limit, when one matters.
    std::optional<std::uint32_t> last_wait;
  } cases[] = {
      {"our core: reclaimed", nullptr, 1200ms, R::Reclaimed, true, 1200},
      {"the wait after the kill is at least 300 ms", [](FakeProcess& p, auto&) { p.exit_delay = 280ms; }, 100ms,
       R::Reclaimed, true, 300},
      {"and at most 1500 ms", [](FakeProcess& p, auto&) { p.survives_terminate = true; }, 5s, R::ExitNotConfirmed, true,
       1500},
      {"no such pid", [](FakeProcess& p, auto&) { p.open_error = os::kErrorInvalidParameter; }, 1200ms, R::NotFound,
       false, std::nullopt},
      {"cannot be opened at all", [](FakeProcess& p, auto&) { p.open_error = os::kErrorAccessDenied; }, 1200ms,
       R::Unverifiable, false, std::nullopt},
      {"the pid belongs to a newer process", [](FakeProcess& p, auto&) { p.creation_time = kStart + 1; }, 1200ms,
       R::NotFound, false, std::nullopt},
      {"creation time unreadable, and it keeps running",
       [](FakeProcess& p, auto&) { p.creation_time_error = os::kErrorAccessDenied; }, 1200ms, R::Unverifiable, false,
       1200},
      {"creation time unreadable, and it exits meanwhile",
       [](FakeProcess& p, IdentityTerminationTest& t) {
         // With the creation time unreadable the pid cannot be matched, so the call waits on the
         // process for its whole budget. An exit 700 ms into the 1200 ms wait turns Unverifiable
         // into NotFound.
         p.creation_time_error = os::kErrorAccessDenied;
         p.exit_at = t.clock.steady_now() + 700ms;
       },
       1200ms, R::NotFound, false, 1200},
      {"another user's process: no terminate right",
       [](FakeProcess& p, auto&) { p.open_terminate_error = os::kErrorAccessDenied; }, 1200ms, R::Unverifiable, false,
       1200},
      {"image path unreadable", [](FakeProcess& p, auto&) { p.image_path_error = os::kErrorAccessDenied; }, 1200ms,
       R::Unverifiable, false, 1200},
      {"another program", [](FakeProcess& p, auto&) { p.image_path = "C:\\Windows\\notepad.exe"; }, 1200ms,
       R::NotOurCore, false, std::nullopt},
      {"same path, other letter case and no \\\\?\\ prefix",
       [](FakeProcess& p, IdentityTerminationTest& t) {
         // Only letter case and the missing long-path prefix differ. Core content is written at
         // this spelling too, so the hash of the reported image matches and the kill goes ahead.
         p.image_path = "c:\\VANTOREL\\Core.EXE";
         EXPECT_TRUE(t.files.write("c:\\VANTOREL\\Core.EXE", kCoreContent));
       },
       1200ms, R::Reclaimed, true, 1200},
      {"same path, another file content",
       [](FakeProcess&, IdentityTerminationTest& t) { EXPECT_TRUE(t.files.write(kImage, "MZ a different build")); },
       1200ms, R::NotOurCore, false, std::nullopt},
      {"the image cannot be hashed",
       [](FakeProcess&, IdentityTerminationTest& t) { EXPECT_TRUE(t.files.remove(kImage)); }, 1200ms, R::Unverifiable,
       false, 1200},
      {"the pid changed hands while hashing",
       [](FakeProcess& p, auto&) {
         // The first read passes the identity check. The second read, taken after hashing,
         // differs, so the pid may now be another process and nothing is killed.
         p.creation_time_script = [](int read) -> os::Result<std::uint64_t> { return read == 0 ? kStart : kStart + 9; };
       },
       1200ms, R::Unverifiable, false, 1200},
      {"the creation time cannot be read again",
       [](FakeProcess& p, auto&) {
         // The re-read after hashing fails outright, which is treated like a changed pid:
         // Unverifiable and no kill.
         p.creation_time_script = [](int read) -> os::Result<std::uint64_t> {
           if (read == 0) return kStart;
           return unexpected(os::make_error(os::kErrorAccessDenied));
         };
       },
       1200ms, R::Unverifiable, false, 1200},
      {"the kill is refused and it keeps running", [](FakeProcess& p, auto&) { p.terminate_error = 6; }, 1200ms,
       R::ExitNotConfirmed, true, 1200},
      {"the kill is refused because it is exiting",
       [](FakeProcess& p, IdentityTerminationTest& t) {
         // The kill is refused with access denied, but the process exits 100 ms into the following
         // wait. The result is NotFound even though terminate was called.
         p.terminate_error = os::kErrorAccessDenied;
         p.exit_at = t.clock.steady_now() + 100ms;
       },
       1200ms, R::NotFound, true, 1200},
      {"killed but it does not exit", [](FakeProcess& p, auto&) { p.survives_terminate = true; }, 1200ms,
       R::ExitNotConfirmed, true, 1200},
  };
  // All cases share one fixture, so each pass first restores the image file and adds a fresh
  // running core.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case's hash worker lets go of the file last.
    ASSERT_TRUE(eventually([this] { return hash_jobs.running_workers() == 0; }));
    // This restores the original content, since earlier cases overwrite or remove kImage.
    ASSERT_TRUE(files.write(kImage, kCoreContent));
    FakeProcess& process = running_core();
    if (c.script) c.script(process, *this);
    EXPECT_EQ(terminate_core_by_identity(context, identity(), c.budget), c.expected);
    EXPECT_EQ(process.terminate_calls > 0, c.terminated);
    if (c.last_wait) {
      ASSERT_FALSE(process.wait_timeouts.empty());
      EXPECT_EQ(process.wait_timeouts.back(), *c.last_wait);
    }
    // This is checked for every case, including those that return before any kill or wait.
    EXPECT_EQ(process.open_handles, 0) << "the handle is closed on every path";
  }
}

// The image file stalls, so hashing never finishes. The caller must give up once the test clock
// passes its 1200 ms budget, without killing.
TEST_F(IdentityTerminationTest, AHashOutOfTimeLeavesTheCoreUnverified) {
  FakeProcess& process = running_core();
  files.stall(kImage);
  IdentityTerminationResult result{};
  std::thread caller([&] { result = terminate_core_by_identity(context, identity(), 1200ms); });
  // The clock only moves after the caller is waiting on the hash job. Advancing earlier could let
  // the budget lapse before the wait begins.
  ASSERT_TRUE(eventually([this] { return hash_jobs.waiting_callers() == 1; }));
  clock.advance(1200ms);
  caller.join();
  // The file is released only after the caller returned, so the result comes from the timeout and
  // not from a finished hash.
  files.release(kImage);
  EXPECT_EQ(result, IdentityTerminationResult::Unverifiable);
  EXPECT_EQ(process.terminate_calls, 0);
}

// Only one leading "\\?\" is removed, as the line after next shows. A "\\?\UNC\" path keeps "unc\"
// rather than turning into a "\\server" form.
TEST(ComparableImagePath, DropsOneLongPathPrefixAndLowerCases) {
  EXPECT_EQ(comparable_image_path("\\\\?\\C:\\Vantorel\\Core.exe"), "c:\\vantorel\\core.exe");
  EXPECT_EQ(comparable_image_path("C:\\VANTOREL\\CORE.EXE"), "c:\\vantorel\\core.exe");
  EXPECT_EQ(comparable_image_path("\\\\?\\\\\\?\\C:\\x"), "\\\\?\\c:\\x") << "one prefix only";
  EXPECT_EQ(comparable_image_path("\\\\?\\UNC\\Server\\Share\\core.exe"), "unc\\server\\share\\core.exe");
  // Letters outside ASCII are lower-cased too.
  EXPECT_EQ(comparable_image_path("C:\\\xC3\x89T\xC3\x89\\core.exe"), "c:\\\xC3\xA9t\xC3\xA9\\core.exe");
}

}  // namespace
}  // namespace helper::core::testing
