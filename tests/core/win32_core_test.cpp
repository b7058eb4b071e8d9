// The core manager on real Win32 (run under Wine) with the sample core.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/accepted_digest.h"
#include "core/core_slot.h"
#include "core/file_digest.h"
#include "core/hash_jobs.h"
#include "core/identity_termination.h"
#include "core/launch.h"
#include "core/liveness.h"
#include "core/termination.h"
#include "os/system.h"
#include "support/eventually.h"

namespace helper::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using helper::testing::eventually;

// The build path of the sample core, seen through Wine's Z: drive.
fs::path sample_core_path() {
  // SAMPLE_CORE_PATH uses forward slashes, and they are turned into backslashes here.
  std::string path = "Z:" + std::string(SAMPLE_CORE_PATH);
  for (char& c : path)
    if (c == '/') c = '\\';
  return fs::path(path);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The file is read whole in binary mode. A missing file gives an empty string, because the
  // failed stream yields no bytes.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects log lines behind a mutex, because the sink is called on mirror threads while the test
// thread reads.
class LogLines {
 public:
  LogSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can look at it while other threads keep logging.
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Win32CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // A random folder name keeps separate test processes from sharing files.
    folder_ = fs::temp_directory_path() / ("helper-core-test-" + std::to_string(random()));
    fs::create_directories(folder_);
    core_ = (folder_ / "core.exe").string();
    fs::copy_file(sample_core_path(), core_);
    // The digest of this fixture's own copy becomes the accepted digest, so every test can start
    // the copy whatever digest is built in.
    auto held = file_digest(os::real_locked_files(), core_);
    ASSERT_TRUE(held) << held.error().text;
    context_.accepted_digest = (*held)->digest();
  }

  void TearDown() override {
    // Every child still held is terminated with exit code 1 and waited on for up to 10000 ms, with
    // errors ignored, before its folder is removed.
    for (CoreChild& child : started_) {
      (void)child.process->terminate(1);
      (void)child.process->wait(10000);
    }
    started_.clear();
    ::SetEnvironmentVariableW(L"SAMPLE_CORE_ARG_FILE", nullptr);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  HeldExecutablePtr hold(const std::string& path) {
    auto held = file_digest(os::real_locked_files(), path);
    EXPECT_TRUE(held) << held.error().text;
    // On failure the test records a non-fatal failure and this returns nullptr.
    return held ? *held : nullptr;
  }

  // Starts the core at `path` and ends it after the test.
  os::ProcessHandle& start(const std::string& path, const std::string& arg) {
    auto child = spawn_core(context_, *hold(path), arg);
    EXPECT_TRUE(child) << child.error().text;
    // The child goes into started_, so TearDown ends it. The returned reference is to the object
    // behind process, not to the vector element, so later push_backs do not move it.
    started_.push_back(std::move(*child));
    return *started_.back().process;
  }

  // A copy of the sample core with other bytes, so another digest.
  std::string other_build(const char* name) {
    std::string path = (folder_ / name).string();
    fs::copy_file(core_, path);
    // Appending bytes changes the digest, and the copy still starts (other.exe runs in a later
    // test).
    std::ofstream(path, std::ios::binary | std::ios::app) << "another build";
    return path;
  }

  fs::path folder_;
  std::string core_;
  HashJobTable hash_jobs_;
  // log_ is declared before context_, so the sink's captured this is built first and outlives the
  // context.
  LogLines log_;
  CoreContext context_{os::real_processes(),
                       os::real_locked_files(),
                       os::real_system().clock,
                       hash_jobs_,
                       os::start_named_thread,
                       log_.sink(),
                       ""};
  std::vector<CoreChild> started_;
};

TEST_F(Win32CoreTest, TheBuiltInDigestIsTheSampleCoresUnlessOneWasConfigured) {
#if HELPER_ACCEPTS_SAMPLE_CORE
  EXPECT_EQ(context_.accepted_digest, accepted_digest());
#else
  GTEST_SKIP() << "HELPER_ACCEPTED_DIGEST names another core";
#endif
}

TEST_F(Win32CoreTest, TheArgumentReachesTheCoreExactly) {
  const std::string report = (folder_ / "argument.txt").string();
  ::SetEnvironmentVariableW(L"SAMPLE_CORE_ARG_FILE", fs::path(report).wstring().c_str());
  // The arguments cover embedded and lone quotes, backslashes before quotes and at the end, an
  // empty string, a tab, multibyte UTF-8 and option-like text. Each must arrive byte for byte.
  const std::string arguments[] = {"plain",
                                   "two words",
                                   "say \"hi\" twice",
                                   "C:\\back\\slashes",
                                   "trailing\\",
                                   "dir with space\\",
                                   "",
                                   "a\\\\\"b c",
                                   "\"",
                                   "\t\\\\",
                                   "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
                                   "stderr=%41;unknown=1;x"};
  for (const std::string& argument : arguments) {
    SCOPED_TRACE(argument);
    std::error_code ignored;
    // Removing the previous report makes the wait below see only this start's report.
    fs::remove(report, ignored);
    os::ProcessHandle& core = start(core_, argument);
    // The core writes the report before anything else, and only with exactly one argument.
    ASSERT_TRUE(eventually([&] { return fs::exists(report) && read_file(report) == argument; }))
        << "received: " << read_file(report);
    auto running = core.wait(0);
    ASSERT_TRUE(running);
    // wait(0) returning false means the process has not exited.
    EXPECT_FALSE(*running) << "the core took the command line as one argument and runs";
  }
}

TEST_F(Win32CoreTest, TheCreationTimeReadAfterTheStartIsWhatLivenessSees) {
  os::ProcessHandle& core = start(core_, "");
  auto created = core.creation_time();
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_EQ(check_liveness(context_.processes, core.id(), *created), Liveness::Alive);
  // Liveness needs the exact creation time, so one unit later already counts as another process.
  EXPECT_EQ(check_liveness(context_.processes, core.id(), *created + 1), Liveness::Gone);
  // Wine gives 87 for a pid that does not exist.
  EXPECT_EQ(check_liveness(context_.processes, 0xFFFFFFF0u, *created), Liveness::Gone);
}

TEST_F(Win32CoreTest, LaunchIdentifiesTheCoreAndMirrorsItsStandardError) {
  // The test's own pid and creation time are given to launch_core as the launching identity.
  auto self = context_.processes.open(::GetCurrentProcessId(), os::kProcessQueryLimitedInformation);
  ASSERT_TRUE(self);
  auto self_start = (*self)->creation_time();
  ASSERT_TRUE(self_start);

  CoreSlot slot(context_);
  std::string canonical = resolve_canonical_path(*hold(core_));
  EXPECT_EQ(canonical.substr(0, 4), "\\\\?\\");
  LockedSlot locked = lock_core_slot(slot);
  LaunchOutcome outcome =
      launch_core(locked, ::GetCurrentProcessId(), *self_start, context_.clock.steady_now() + 2400ms, *hold(core_),
                  "stderr=one%0D%0Atwo%0A%0Athree%FF%0Afour%0A", canonical);
  ASSERT_EQ(outcome.result, LaunchResult::Launched) << outcome.error;
  ASSERT_TRUE(outcome.identity);
  EXPECT_EQ(outcome.identity->pid, outcome.child->process->id());
  EXPECT_EQ(check_liveness(context_.processes, outcome.identity->pid, outcome.identity->start_time), Liveness::Alive);
  ASSERT_TRUE(eventually([&] { return log_.lines().size() == 3; }));
  // The extra 100 ms gives any further lines time to arrive, so the equality below shows that none
  // came.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"one", "two", ""})) << "the invalid line ends the mirror";
  // The launched child goes into started_ so TearDown ends it.
  started_.push_back(std::move(*outcome.child));
}

TEST_F(Win32CoreTest, TwoStartsAtOnceEachPassTheirPipeToTheirOwnChildOnly) {
  // Five rounds, because two spawns overlap differently on each run.
  for (int round = 0; round < 5; ++round) {
    // os::Result needs a value, so both results start as an error that the threads overwrite.
    os::Result<CoreChild> quick = unexpected(os::make_error(1));
    os::Result<CoreChild> lasting = unexpected(os::make_error(1));
    HeldExecutablePtr held = hold(core_);
    // The quick core writes "bye" and exits with 0, while the lasting one keeps running and so
    // keeps any handle it may have inherited.
    std::thread a([&] { quick = spawn_core(context_, *held, "stderr=bye%0A;exit=0"); });
    std::thread b([&] { lasting = spawn_core(context_, *held, "stderr=staying%0A"); });
    a.join();
    b.join();
    ASSERT_TRUE(quick && lasting);
    // The quick core's pipe ends when it exits, unless the lasting one inherited its write end too.
    std::atomic<bool> ended = false;
    std::string seen;
    // Reads the quick core's stderr until end of file or a read error.
    std::thread reader([&] {
      char buffer[256];
      for (;;) {
        auto got = quick->stderr_read->read(buffer, sizeof buffer);
        if (!got || *got == 0) break;
        seen.append(buffer, *got);
      }
      ended = true;
    });
    bool ended_in_time = eventually([&] { return ended.load(); });
    (void)lasting->process->terminate(1);
    reader.join();
    EXPECT_TRUE(ended_in_time) << "round " << round << ": the other child holds this pipe";
    EXPECT_EQ(seen, "bye\n");
    (void)lasting->process->wait(10000);
  }
}

TEST_F(Win32CoreTest, TheSampleCoreListensOnALoopbackPortWhenAsked) {
  auto child = spawn_core(context_, *hold(core_), "listen=0");
  ASSERT_TRUE(child) << child.error().text;
  std::string line;
  char c = 0;
  // Reads one byte at a time, so no byte past the first line is taken from the pipe.
  while (line.find('\n') == std::string::npos) {
    auto got = child->stderr_read->read(&c, 1);
    ASSERT_TRUE(got && *got == 1) << "stderr ended early: " << line;
    line += c;
  }
  // The child is moved into started_ before the asserts, so TearDown ends it even when an assert
  // fails.
  started_.push_back(std::move(*child));
  ASSERT_EQ(line.rfind("listening 127.0.0.1:", 0), 0u) << line;
  const unsigned port = std::stoul(line.substr(20));

  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  // connect returning 0 shows that something accepts on that loopback port.
  EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::closesocket(client);
  ::WSACleanup();
}

TEST_F(Win32CoreTest, TerminateAndConfirm) {
  os::ProcessHandle& core = start(core_, "");
  TerminationOutcome outcome = terminate_and_wait(context_, core, 1500ms);
  EXPECT_EQ(nlohmann::json(outcome).dump(),
            R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})");
  // The core ran with no exit option, so exit code 1 is the one the termination gave it.
  EXPECT_EQ(*core.exit_code(), 1u);
}

TEST_F(Win32CoreTest, AProcessThatAlreadyExitedIsAcceptedAndConfirmed) {
  os::ProcessHandle& core = start(core_, "exit=3");
  ASSERT_TRUE(*core.wait(10000));
  // Windows refuses the kill with access denied and the look succeeds; Wine's
  // TerminateProcess succeeds. Both are "accepted".
  TerminationOutcome outcome = terminate_and_wait(context_, core, 1500ms);
  EXPECT_EQ(nlohmann::json(outcome).dump(),
            R"({"effectiveBudget":1500,"killCall":{"kind":"accepted"},"terminal":{"kind":"confirmedExit"}})");
  // The exit code stays 3, so the kill did not overwrite the code of a process that had already
  // exited.
  EXPECT_EQ(*core.exit_code(), 3u);
}

TEST_F(Win32CoreTest, IdentityTerminationReclaimsTheSampleCore) {
  os::ProcessHandle& core = start(core_, "");
  // The identity is pid, creation time and canonical path, as a launch records it.
  CoreIdentity identity{core.id(), *core.creation_time(), resolve_canonical_path(*hold(core_))};
  EXPECT_EQ(terminate_core_by_identity(context_, identity, 1200ms), IdentityTerminationResult::Reclaimed);
  EXPECT_TRUE(*core.wait(0));
}

TEST_F(Win32CoreTest, IdentityTerminationMatchesThePathWhateverItsCaseAndPrefix) {
  os::ProcessHandle& core = start(core_, "");
  std::string shouted = core_;
  // An upper-case plain path without the "\\?\" prefix still matches the image path.
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  CoreIdentity identity{core.id(), *core.creation_time(), shouted};
  EXPECT_EQ(terminate_core_by_identity(context_, identity, 1200ms), IdentityTerminationResult::Reclaimed);
}

TEST_F(Win32CoreTest, IdentityTerminationFindsNoDeadCore) {
  CoreIdentity identity;
  {
    auto child = spawn_core(context_, *hold(core_), "exit=0");
    ASSERT_TRUE(child);
    ASSERT_TRUE(*child->process->wait(10000));
    identity = {child->process->id(), *child->process->creation_time(), core_};
  }  // the last handle goes: the pid no longer exists
  ASSERT_TRUE(eventually([&] { return !context_.processes.open(identity.pid, os::kProcessQueryLimitedInformation); }));
  EXPECT_EQ(terminate_core_by_identity(context_, identity, 1200ms), IdentityTerminationResult::NotFound);
}

TEST_F(Win32CoreTest, IdentityTerminationLeavesAProgramWithAnotherDigestAlone) {
  std::string other = other_build("other.exe");
  os::ProcessHandle& stranger = start(other, "");
  CoreIdentity identity{stranger.id(), *stranger.creation_time(), resolve_canonical_path(*hold(other))};
  // The copy has another digest, so even under its own correct path it is not taken for the core
  // and keeps running.
  EXPECT_EQ(terminate_core_by_identity(context_, identity, 1200ms), IdentityTerminationResult::NotOurCore);
  EXPECT_FALSE(*stranger.wait(0)) << "still running";
  // Named with the core's path, it is another image.
  identity.canonical_path = core_;
  EXPECT_EQ(terminate_core_by_identity(context_, identity, 1200ms), IdentityTerminationResult::NotOurCore);
  EXPECT_FALSE(*stranger.wait(0));
}

TEST_F(Win32CoreTest, AFileReplacedAfterItsDigestNeverRuns) {
  // A copy with other bytes that tries to take the core's path.
  const std::string evil = other_build("evil.exe");
  const std::wstring core_w = fs::path(core_).wstring();
  HeldExecutablePtr held = hold(core_);
  ASSERT_EQ(held->digest(), context_.accepted_digest);

  // Every way to put other content under the path fails while the digest holds the file.
  HANDLE writer = ::CreateFileW(core_w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // The handle is closed only if the open unexpectedly worked, so the test does not leak it.
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(::MoveFileExW(fs::path(evil).wstring().c_str(), core_w.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(::MoveFileW(core_w.c_str(), (core_w + L".old").c_str()));
  EXPECT_FALSE(::DeleteFileW(core_w.c_str()));

  // Reading its final path, as owner-start does before the launch, still works.
  EXPECT_EQ(resolve_canonical_path(*held).substr(0, 4), "\\\\?\\");

  auto child = spawn_core(context_, *held, "");
  ASSERT_TRUE(child) << child.error().text;
  auto image = child->process->image_path();
  started_.push_back(std::move(*child));
  // The held file is released before the running image is hashed again through its reported path.
  held.reset();
  ASSERT_TRUE(image) << image.error().text;
  auto ran = file_digest(context_.files, *image);
  ASSERT_TRUE(ran);
  EXPECT_EQ((*ran)->digest(), context_.accepted_digest) << "what runs is what was hashed";
}

TEST_F(Win32CoreTest, AFolderMovedAfterTheDigestDoesNotRedirectTheStart) {
  const fs::path bin = folder_ / "bin";
  fs::create_directories(bin);
  const std::string core = (bin / "core.exe").string();
  fs::copy_file(core_, core);
  // The core is held inside a subfolder, so the test can try to move that folder.
  HeldExecutablePtr held = hold(core);

  // Windows refuses to move a folder that holds an open file, so nothing else
  // can appear under the held file's path. Wine moves it (and then still gives
  // the old path as the handle's final path): there the start would be
  // redirected, which Windows does not allow.
  if (::MoveFileW(bin.wstring().c_str(), (folder_ / "moved").wstring().c_str())) {
    GTEST_SKIP() << "Wine moved a folder that holds an open file; Windows refuses";
  }
  auto child = spawn_core(context_, *held, "");
  ASSERT_TRUE(child) << child.error().text;
  auto image = child->process->image_path();
  started_.push_back(std::move(*child));
  held.reset();
  ASSERT_TRUE(image) << image.error().text;
  auto ran = file_digest(context_.files, *image);
  ASSERT_TRUE(ran);
  EXPECT_EQ((*ran)->digest(), context_.accepted_digest) << *image;
}

// Only a path that names exactly the checked file reaches CreateProcessW.
// Windows keeps trailing dots and spaces in "\\?\" paths, so there a file
// "core.exe." is not "core.exe"; Wine strips them from both forms (opening
// "\\?\...\core.exe." opens core.exe), so the attack cannot be shown here and
// the core's rule is tested natively. What Wine does show: a plain path that
// normalisation would change is refused before the start, and the "\\?\" form
// is started as given below MAX_PATH (past it, Wine refuses it).
TEST_F(Win32CoreTest, TheStartTakesAPlainPathOnlyWhenNormalisationLeavesItAlone) {
  // Spawns the image directly, without spawn_core or any digest check, to show only how the
  // process start treats the path.
  auto start_image = [](const std::string& image) { return os::real_processes().spawn({image, image, "exit=0"}); };
  // A trailing dot, a trailing space and a ".." step would each change under normalisation, and
  // each is refused with ERROR_INVALID_NAME.
  for (const std::string& changed : {core_ + ".", core_ + " ", (folder_ / "x" / ".." / "core.exe").string()}) {
    SCOPED_TRACE(changed);
    auto refused = start_image(changed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, static_cast<std::uint32_t>(ERROR_INVALID_NAME));
  }

  auto verbatim = start_image("\\\\?\\" + core_);
  ASSERT_TRUE(verbatim) << "Wine's CreateProcessW takes the \\\\?\\ form: " << verbatim.error().text;
  EXPECT_TRUE(*verbatim->process->wait(10000));

  fs::path deep = folder_;
  while (deep.wstring().size() < 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  const std::string long_core = (deep / "core.exe").string();
  fs::copy_file(core_, long_core);
  // Past MAX_PATH Wine 8 refuses the "\\?\" form with ERROR_INVALID_NAME; the
  // start fails cleanly and nothing else runs.
  auto long_start = start_image("\\\\?\\" + long_core);
  if (long_start) {
    EXPECT_TRUE(*long_start->process->wait(10000));
  } else {
    EXPECT_EQ(long_start.error().code, static_cast<std::uint32_t>(ERROR_INVALID_NAME)) << long_start.error().text;
  }
  HeldExecutablePtr held = hold(long_core);
  auto child = spawn_core(context_, *held, "exit=0");
  // spawn_core must succeed or fail just as the raw "\\?\" start did, which shows that it starts
  // the long path in that form.
  EXPECT_EQ(static_cast<bool>(child), static_cast<bool>(long_start)) << "the long final path goes in its \\\\?\\ form";
  if (child) {
    EXPECT_TRUE(*child->process->wait(10000));
  }
}

TEST(Win32ImagePaths, CompareWithoutCaseOrLongPathPrefix) {
  // Case is lowered and the "\\?\" prefix is removed. The second case has no prefix and is only
  // lowered.
  EXPECT_EQ(comparable_image_path("\\\\?\\C:\\Vantorel\\Core.EXE"), "c:\\vantorel\\core.exe");
  EXPECT_EQ(comparable_image_path("C:\\\xC3\x89T\xC3\x89\\\xD0\x96.exe"), "c:\\\xC3\xA9t\xC3\xA9\\\xD0\xB6.exe");
}

TEST_F(Win32CoreTest, AFileThatOthersMayWriteIsRefused) {
  // The open handle requests write access and shares everything.
  HANDLE writer =
      ::CreateFileW(fs::path(core_).wstring().c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Hashing needs a file no one else may write to, so it fails with a sharing violation while that
  // handle is open.
  auto held = file_digest(context_.files, core_);
  ::CloseHandle(writer);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().code, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  // After the handle is closed, the bounded digest with a 1200 ms budget succeeds.
  EXPECT_EQ(bounded_file_digest(context_, core_, 1200ms).kind, DigestOutcome::Kind::Digest) << "once it is closed";
}

}  // namespace
}  // namespace helper::core
