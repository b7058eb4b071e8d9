/*
 * Drives HubLog over a LogRing and checks which lines it also passes to an IpcOutMirror, which
 * writes them through a FileLogger onto the fake file system. The hub gets a factory, not a
 * mirror, and make_hub's factory counts its calls, so tests see when a mirror is built. Every line
 * lands in the ring. Mirrored lines are read from the file only after the hub is destroyed, by a
 * scope end or reset().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_file_system.h"
#include "log/file_log.h"
#include "log/hub_log.h"
#include "support/eventually.h"

namespace helper::testing {
namespace {

using namespace std::chrono_literals;

const std::string kLog = "C:\\ProgramData\\Vantorel\\helper.log";

class HubLogTest : public ::testing::Test {
 protected:
  void SetUp() override { environment_.set("ProgramData", "C:\\ProgramData"); }

  // The real thread starter by default; a test can pass one that fails, to see the mirror
  // disabled.
  std::unique_ptr<log::HubLog> make_hub(os::ThreadStarter starter = os::start_named_thread) {
    return std::make_unique<log::HubLog>(ring_, [this, starter] {
      ++mirrors_made_;
      return std::make_unique<log::IpcOutMirror>(
          ring_, [this](const std::string& line) { logger_.write(line); }, starter);
    });
  }

  std::string mirrored() { return files_.read_file(kLog).value_or(""); }

  FakeFileSystem files_;
  FakeEnvironment environment_;
  FakeClock clock_;
  log::FileLogger logger_{log::FileLogOs{files_, environment_, clock_}};
  log::LogRing ring_;
  int mirrors_made_ = 0;
};

TEST_F(HubLogTest, MirrorsExactlyTheLinesWhoseFirstNineBytesAreIpcOut) {
  struct Case {
    const char* line;
    bool mirrored;
  } const cases[] = {
      {"[ipc-out] [w4b] owner-start", true}, {"[ipc-out]", true},
      {"[ipc-out]no-space", true},           {"[ipc-out", false},
      {"[ipc-out-mirror] note", false},      {"[helper] startup marker KX_HELPER_PORT=47992", false},
      {" [ipc-out] indented", false},        {"", false},
  };
  {
    auto hub = make_hub();
    for (const Case& c : cases) hub->log(c.line);
  }  // the hub's destruction drains the mirror
  const std::string file = mirrored();
  // All eight lines reach the ring, the empty one and the unmirrored ones included.
  ASSERT_EQ(ring_.snapshot().size(), std::size(cases)) << "every line stays in the ring";
  for (const Case& c : cases) {
    // An empty line is checked only through the ring count; searching the file for a tab and line
    // feed would prove nothing.
    if (std::string(c.line).empty()) continue;
    bool found = file.find("\t" + std::string(c.line) + "\n") != std::string::npos;
    EXPECT_EQ(found, c.mirrored) << c.line;
  }
}

TEST_F(HubLogTest, MirrorIsCreatedOnlyByTheFirstIpcOutLine) {
  auto hub = make_hub();
  hub->log("[helper] a");
  EXPECT_EQ(mirrors_made_, 0);
  hub->log("[ipc-out] b");
  hub->log("[ipc-out] c");
  EXPECT_EQ(mirrors_made_, 1);
}

TEST_F(HubLogTest, WhileTheDiskIsStalledAtMost64LinesWaitAndTheRestStayInTheRing) {
  files_.stall_writes();
  auto hub = make_hub();
  hub->log("[ipc-out] first");  // taken by the worker, which then blocks in the write
  // Wait until the worker is stuck in its write, so the 65 lines below all queue instead of being
  // taken.
  ASSERT_TRUE(eventually([&] { return files_.blocked_writes() == 1; }));
  for (int i = 1; i <= 65; ++i) hub->log("[ipc-out] queued " + std::to_string(i));

  files_.release_writes();
  hub.reset();

  const std::string file = mirrored();
  // The queue holds 64 waiting lines; the 65th is turned away but still reaches the ring with its
  // line feed.
  EXPECT_NE(file.find("[ipc-out] queued 64\n"), std::string::npos);
  EXPECT_EQ(file.find("[ipc-out] queued 65\n"), std::string::npos) << "the 65th waiting line must not be mirrored";
  EXPECT_EQ(ring_.snapshot().back(), "[ipc-out] queued 65\n");
  // Order is kept: line 1 before line 64.
  EXPECT_LT(file.find("[ipc-out] queued 1\n"), file.find("[ipc-out] queued 64\n"));
}

TEST_F(HubLogTest, MirrorThatCannotStartIsDisabledOnceAndNoted) {
  int attempts = 0;
  // The starter fails every call; counting calls shows that only the first ipc-out line tries to
  // start a worker.
  auto hub = make_hub([&](std::string, std::function<void()>) -> os::ThreadStartResult {
    ++attempts;
    return unexpected(std::string("Resource temporarily unavailable"));
  });
  hub->log("[ipc-out] one");
  hub->log("[ipc-out] two");
  hub.reset();

  EXPECT_EQ(attempts, 1);
  // The disabled note enters the ring right after the line that tried to start the mirror, before
  // the next line.
  EXPECT_EQ(ring_.snapshot(), (std::vector<std::string>{
                                  "[ipc-out] one\n",
                                  "[ipc-out-mirror] disabled: worker spawn failed: Resource temporarily unavailable\n",
                                  "[ipc-out] two\n",
                              }));
  EXPECT_EQ(mirrored(), "");
}

TEST_F(HubLogTest, ManyThreadsLoggingKeepEveryRingEntryWhole) {
  auto hub = make_hub();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&hub, t] {
      for (int i = 0; i < 50; ++i) hub->log("[ipc-out] t" + std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  hub.reset();
  EXPECT_EQ(ring_.snapshot().size(), 100u);
  // 200 lines offered; the worker may have fallen behind, but what it wrote is whole.
  for (const std::string& entry : ring_.snapshot()) EXPECT_EQ(entry.rfind("[ipc-out] t", 0), 0u);
}

}  // namespace
}  // namespace helper::testing
