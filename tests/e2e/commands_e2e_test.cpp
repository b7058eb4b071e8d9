// The core commands against helper.exe under Wine's service control manager:
// v1 start and stop of the sample core from curl, and the owner commands from
// a Windows client whose pid and creation time are real.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "service_harness.h"
#include "wine_session.h"

namespace helper::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kService = "VantorelHelperService";
// Each executable path below is a Linux path inside the Windows build tree; windows_path converts
// it before Wine is asked to run it.
const std::string kWindowsBuild = E2E_WINDOWS_BUILD_DIR;
const std::string kHelperExe = kWindowsBuild + "/helper/src/app/helper.exe";
const std::string kSampleCore = kWindowsBuild + "/tools/sample_core/sample_core.exe";
const std::string kClient = kWindowsBuild + "/tests/e2e/client/owner_client.exe";
// The same address and port that owner_client posts to, so curl and the client reach the one
// helper instance.
const std::string kBase = "http://127.0.0.1:47992/";

// A response split at the first blank line; both fields stay empty when curl failed or printed no
// header block.
struct Answer {
  std::string headers;
  std::string body;
};

Answer curl(const std::vector<std::string>& extra, const std::string& path) {
  std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "60"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(kBase + path);
  // The 90 s bound is longer than curl's own 60 s --max-time, so curl times out and exits before
  // run_command gives up on it.
  CommandResult result = run_command(argv, 90s);
  const std::size_t split = result.out.find("\r\n\r\n");
  if (!result.ok() || split == std::string::npos) return {};
  // Because of -i the output starts with the status line and headers; the body starts four bytes
  // after the "\r\n\r\n" separator.
  return {result.out.substr(0, split), result.out.substr(split + 4)};
}

Answer post_json(const std::string& path, const json& body) {
  return curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body.dump()}, path);
}

// Reads the boot epoch from a GET /ping response header; returns 0 when the header is absent,
// which SetUp treats as failure.
std::uint64_t boot_epoch() {
  const std::string head = curl({}, "ping").headers;
  const std::size_t at = head.find("x-kestrix-helper-boot-epoch: ");
  // 29 is the length of the searched prefix, colon and space included, so stoull starts at the
  // first digit of the value.
  return at == std::string::npos ? 0 : std::stoull(head.substr(at + 29));
}

// How a decision record in GET /logs begins (members are sorted): decision,
// epoch and reason, the reason as JSON text ("null" or a quoted word).
std::string record_head(const std::string& decision, std::uint64_t epoch, const std::string& reason) {
  // For example, record_head("Stop", 7, "null") gives
  // "decision":"Stop","helperBootEpoch":7,"reason":null, and the trailing comma means the searched
  // text must continue with the next member.
  return R"("decision":")" + decision + R"(","helperBootEpoch":)" + std::to_string(epoch) + R"(,"reason":)" + reason +
         ",";
}

// Polls for a file that a client creates.
bool wait_for_file(const std::filesystem::path& file) {
  // Up to 2400 checks 50 ms apart, two minutes in all, which is longer than the client's own 60 s
  // wait.
  for (int waited = 0; waited < 120000; waited += 50) {
    if (std::filesystem::exists(file)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// One Wine session serves the whole suite, while each test gets a freshly created and started
// service, a new boot epoch and its own signal folder.
class CommandsE2eTest : public ::testing::Test {
 protected:
  // A failed start is stored rather than asserted here, so that each test reports start_error_
  // through the ASSERT in SetUp.
  static void SetUpTestSuite() {
    wine_ = new WineSession(E2E_WINEPREFIX);
    started_ = wine_->start(&start_error_);
  }
  static void TearDownTestSuite() {
    delete wine_;
    wine_ = nullptr;
  }

  // The steps run in order: the built files are checked, then the session, then the service is
  // created and started, its epoch is read, and the signal folder is made; any failed ASSERT stops
  // the test before it runs.
  void SetUp() override {
    for (const std::string& file : {kHelperExe, kSampleCore, kClient}) {
      ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing: build the windows preset first";
    }
    ASSERT_TRUE(started_) << start_error_;
    // The harness is created anew for each test, so its destructor in TearDown removes only the
    // service made for that test.
    services_.emplace(*wine_);
    ASSERT_TRUE(services_->create(kService, wine_->windows_path(kHelperExe)));
    ASSERT_TRUE(services_->start(kService) && services_->wait_for_state(kService, ServiceState::Running, 60s));
    epoch_ = boot_epoch();
    ASSERT_NE(epoch_, 0u);
    core_path_ = wine_->windows_path(kSampleCore);
    // mkdtemp replaces the XXXXXX in place, so after it succeeds folder holds the name of the new
    // directory.
    char folder[] = "/tmp/commands-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    signals_ = folder;
  }
  void TearDown() override {
    // Resetting first runs the harness destructor, which stops and deletes the service before the
    // signal files are removed.
    services_.reset();
    std::filesystem::remove_all(signals_);
  }

  // A file through which the client and the test tell each other where they are.
  std::filesystem::path signal_file(const std::string& name) const { return signals_ / name; }
  std::string signal_step(const std::string& step, const std::string& name) const {
    // The client runs under Wine and needs the Windows form of the path, while the test itself
    // uses the Linux path from signal_file.
    return step + "=" + wine_->windows_path(signal_file(name).string());
  }

  // Owner request bodies for the client: it fills in its own pid and start time.
  static std::string owner_fields(const std::string& session, std::uint64_t generation, std::uint64_t epoch) {
    // The session is escaped through json::dump, and @PID@ and @START@ are left for the client to
    // fill in. owner_fields("a", 1, 5) gives
    // "sessionId":"a","ownerPid":@PID@,"ownerStartTime":@START@,"ownerGeneration":1,"expectedHelperBootEpoch":5
    // with no braces, which callers add.
    return "\"sessionId\":" + json(session).dump() + ",\"ownerPid\":@PID@,\"ownerStartTime\":@START@" +
           ",\"ownerGeneration\":" + std::to_string(generation) +
           ",\"expectedHelperBootEpoch\":" + std::to_string(epoch);
  }
  std::string owner_start(std::uint64_t generation, const std::string& session) const {
    return "owner-start={\"path\":" + json(core_path_).dump() + ",\"arg\":\"listen=0\"," +
           owner_fields(session, generation, epoch_) + "}";
  }
  // The epoch is passed in so tests can send a wrong or old one; the default core of null is
  // written as "core":null.
  static std::string owner_stop(std::uint64_t generation, const std::string& session, std::uint64_t epoch,
                                const json& core = nullptr) {
    return "owner-stop={" + owner_fields(session, generation, epoch) + ",\"core\":" + core.dump() + "}";
  }
  // Builds the client's alive step from the pid and startTime members of a core object taken from
  // an earlier answer.
  static std::string alive(const json& core) {
    return "alive=" + std::to_string(core["pid"].get<std::uint64_t>()) + "," +
           std::to_string(core["startTime"].get<std::uint64_t>());
  }

  // Runs the client with `steps`; one answer per request.
  std::vector<json> client(const std::vector<std::string>& steps) const {
    std::vector<std::string> args = {wine_->windows_path(kClient)};
    args.insert(args.end(), steps.begin(), steps.end());
    // 180 s leaves room for the client's 60 s file waits and its HTTP timeouts.
    CommandResult result = wine_->wine(args, 180s);
    // EXPECT rather than ASSERT, so answers printed before a failing step are still parsed and
    // returned.
    EXPECT_TRUE(result.ok()) << result.err;
    std::vector<json> answers;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
      // Lines printed by the Windows client may end in "\r\n".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Parsing without exceptions turns a bad line into a discarded value instead of throwing;
      // because blank lines are skipped, the result holds one entry per request or alive step.
      if (!line.empty()) answers.push_back(json::parse(line, nullptr, false));
    }
    return answers;
  }

  // Sample cores running in the prefix, seen from Linux.
  int running_cores() const {
    int count = 0;
    // For each pid that processes() lists, the first NUL-separated item of /proc/<pid>/cmdline is
    // the program, and a match is counted when it ends in sample_core.exe.
    for (int pid : wine_->processes()) {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      std::string program;
      std::getline(cmdline, program, '\0');
      if (program.ends_with("sample_core.exe")) ++count;
    }
    return count;
  }
  // A process that ended may linger a moment in /proc.
  bool running_cores_become(int expected) const {
    // Polls for up to 10 s, every 50 ms.
    for (int waited = 0; waited < 10000; waited += 50) {
      if (running_cores() == expected) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Shared by all tests in the suite; the session is created in SetUpTestSuite and deleted in
  // TearDownTestSuite.
  static inline WineSession* wine_ = nullptr;
  static inline bool started_ = false;
  static inline std::string start_error_;
  // Optional so that it can be built in SetUp after the session check and destroyed first in
  // TearDown.
  std::optional<ServiceHarness> services_;
  std::uint64_t epoch_ = 0;
  std::string core_path_;
  std::filesystem::path signals_;
};

TEST_F(CommandsE2eTest, V1StartsAndStopsTheSampleCore) {
  // An empty body is the v1 answer for success; rfind with position 0 checks that the refusal
  // message begins with the given text.
  EXPECT_EQ(post_json("start", {{"path", core_path_}, {"arg", "listen=0"}}).body, "");
  EXPECT_EQ(post_json("start", {{"path", "C:\\missing.exe"}, {"arg", "x"}})
                .body.rfind("The SHA256 hash of the program requesting execution is: . ", 0),
            0u);
  EXPECT_EQ(curl({"-X", "POST"}, "stop").body, "");
  // Even with nothing running, a stop still answers with an empty body.
  EXPECT_EQ(curl({"-X", "POST"}, "stop").body, "") << "nothing to stop";
}

TEST_F(CommandsE2eTest, AnOwnerStartsRepeatsAndStopsItsCore) {
  // The steps are: start, the same start again (idempotent), a stop with a wrong epoch (epoch_ +
  // 4), a correct stop, then generation 1 again, which is refused because it was stopped.
  std::vector<json> answers = client({owner_start(1, "e2e-session-a"), owner_start(1, "e2e-session-a"),
                                      owner_stop(1, "e2e-session-a", epoch_ + 4),
                                      owner_stop(1, "e2e-session-a", epoch_), owner_start(1, "e2e-session-a")});
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0]["status"], "started") << answers[0];
  EXPECT_EQ(answers[0]["idempotent"], false);
  EXPECT_EQ(answers[0]["helperBootEpoch"], epoch_);
  EXPECT_GT(answers[0]["core"]["pid"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(answers[1]["idempotent"], true) << answers[1];
  EXPECT_EQ(answers[1]["core"], answers[0]["core"]);
  // Comparing dump() output checks the whole answer, so any extra member fails; json objects keep
  // their keys sorted, so the text is stable.
  EXPECT_EQ(answers[2].dump(), json({{"helperBootEpoch", epoch_}, {"status", "epochMismatch"}}).dump());
  EXPECT_EQ(answers[3].dump(), json({{"helperBootEpoch", epoch_}, {"status", "stopped"}}).dump());
  EXPECT_EQ(answers[4]["status"], "staleRejected") << "generation 1 was stopped";

  const std::string logs = curl({}, "logs").body;
  EXPECT_NE(logs.find(record_head("Stop", epoch_, "null") + R"("request":{"generation":1,)"), std::string::npos)
      << logs;
  EXPECT_NE(logs.find(R"("decision":"EpochMismatch")"), std::string::npos);
  EXPECT_EQ(logs.find(R"("decision":"Spawn")"), std::string::npos) << "a start writes no record";
}

TEST_F(CommandsE2eTest, ASecondInstanceIsBusyUntilTheFirstExitsThenTakesOver) {
  // The first instance starts its core and stays until the second has been refused.
  std::future<std::vector<json>> first = std::async(std::launch::async, [&] {
    std::vector<json> answers =
        client({owner_start(1, "first"), signal_step("signal", "first-started"), signal_step("wait", "second-busy")});
    std::ofstream(signal_file("first-gone")).put('x');
    return answers;
  });
  std::vector<json> second =
      client({signal_step("wait", "first-started"), owner_start(1, "second"), signal_step("signal", "second-busy"),
              signal_step("wait", "first-gone"), owner_start(1, "second")});
  std::vector<json> first_answers = first.get();
  // Only owner requests print a line, so signal and wait steps add no answers.
  ASSERT_EQ(first_answers.size(), 1u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first_answers[0]["status"], "started") << first_answers[0];
  EXPECT_EQ(second[0].dump(), json({{"helperBootEpoch", epoch_}, {"status", "busy"}}).dump());
  EXPECT_EQ(second[1]["status"], "started") << second[1];
  EXPECT_EQ(second[1]["sessionId"], "second");
  EXPECT_NE(second[1]["core"], first_answers[0]["core"]);

  std::vector<json> after =
      client({alive(first_answers[0]["core"]), alive(second[1]["core"]), owner_stop(1, "second", epoch_)});
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0]["alive"], false) << "the first instance's core was ended by the takeover";
  EXPECT_EQ(after[1]["alive"], true);
  EXPECT_EQ(after[2]["status"], "mismatch") << "a third process does not own the core";
  const std::string logs = curl({}, "logs").body;
  EXPECT_NE(logs.find(record_head("Busy", epoch_, "null") + R"("request":{"generation":1,)"), std::string::npos)
      << logs;
  // After the second client has exited, v1 /stop is no longer refused.
  EXPECT_EQ(curl({"-X", "POST"}, "stop").body, "") << "v1 /stop ends a core whose owner is gone";
  EXPECT_EQ(client({alive(second[1]["core"])}).at(0)["alive"], false);
}

TEST_F(CommandsE2eTest, ANewerGenerationTakesOverAndTheOlderOneIsStale) {
  // The same session moves to generation 2, which replaces the core; generation 1 afterwards is
  // stale.
  std::vector<json> answers = client({owner_start(1, "gen"), owner_start(2, "gen"), owner_start(1, "gen")});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["status"], "started") << answers[0];
  EXPECT_EQ(answers[1]["status"], "started") << answers[1];
  EXPECT_EQ(answers[1]["idempotent"], false);
  EXPECT_NE(answers[1]["core"], answers[0]["core"]);
  EXPECT_EQ(answers[2].dump(),
            json({{"helperBootEpoch", epoch_}, {"reason", nullptr}, {"status", "staleRejected"}}).dump());

  std::vector<json> after = client({alive(answers[0]["core"]), alive(answers[1]["core"])});
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["alive"], false);
  EXPECT_EQ(after[1]["alive"], true) << "a stale request leaves the running core alone";
  EXPECT_NE(curl({}, "logs").body.find(R"("decision":"StaleRejected")"), std::string::npos);
  EXPECT_EQ(curl({"-X", "POST"}, "stop").body, "");
}

TEST_F(CommandsE2eTest, AnOwnerReplacesTheV1CoreAndV1CannotStopIt) {
  const int before = running_cores();
  // A core is started through v1 first, so that the owner start below must replace it.
  EXPECT_EQ(post_json("start", {{"path", core_path_}, {"arg", "listen=0"}}).body, "");
  EXPECT_TRUE(running_cores_become(before + 1));

  std::future<std::vector<json>> owner = std::async(std::launch::async, [&] {
    return client({owner_start(1, "replaces-v1"), signal_step("signal", "started"), signal_step("wait", "checked"),
                   owner_stop(1, "replaces-v1", epoch_)});
  });
  // If this ASSERT returns early, the std::async future's destructor still blocks until the client
  // ends, which happens once its 60 s wait runs out.
  ASSERT_TRUE(wait_for_file(signal_file("started")));
  EXPECT_TRUE(running_cores_become(before + 1)) << "the v1 core was replaced, not joined";
  EXPECT_EQ(curl({"-X", "POST"}, "stop").body,
            "helper: core slot is owned by another instance (W4-B owner protocol); refusing v1 request");
  // Creating this file releases the client to send its owner_stop.
  std::ofstream(signal_file("checked")).put('x');

  std::vector<json> answers = owner.get();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["status"], "started") << answers[0];
  EXPECT_EQ(answers[1]["status"], "stopped") << answers[1];
  EXPECT_TRUE(running_cores_become(before));
  EXPECT_NE(curl({}, "logs").body.find("[ipc-out] [w4b] v1 /stop refused: slot owned by session replaces-v1 (pid "),
            std::string::npos);
}

TEST_F(CommandsE2eTest, AfterARestartTheOldEpochIsRefusedAndTheSurvivingCoreIsReclaimed) {
  std::vector<json> started = client({owner_start(1, "restart")});
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(started[0]["status"], "started") << started[0];
  const json core = started[0]["core"];

  // Restarting the service gives it a new boot epoch while the core keeps running.
  ASSERT_TRUE(services_->stop(kService) && services_->wait_for_state(kService, ServiceState::Stopped, 60s));
  ASSERT_TRUE(services_->start(kService) && services_->wait_for_state(kService, ServiceState::Running, 60s));
  const std::uint64_t new_epoch = boot_epoch();
  ASSERT_NE(new_epoch, 0u);
  ASSERT_NE(new_epoch, epoch_);

  std::vector<json> answers = client(
      {alive(core), owner_stop(2, "restart", epoch_, core), owner_stop(2, "restart", new_epoch, core), alive(core)});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0]["alive"], true) << "the core outlives the helper";
  EXPECT_EQ(answers[1].dump(), json({{"helperBootEpoch", new_epoch}, {"status", "epochMismatch"}}).dump());
  EXPECT_EQ(answers[2].dump(),
            json({{"helperBootEpoch", new_epoch}, {"reason", "reclaimed"}, {"status", "reclaimed"}}).dump());
  EXPECT_EQ(answers[3]["alive"], false);
  const std::string logs = curl({}, "logs").body;
  EXPECT_NE(logs.find(record_head("Reclaim", new_epoch, R"("reclaimed")")), std::string::npos) << logs;
}

TEST_F(CommandsE2eTest, AnotherFileIsRefusedWithItsDigest) {
  // The client executable is offered as the core, so the helper's hash check refuses it and
  // reports the client's actual digest.
  CommandResult sum = run_command({"sha256sum", kClient}, 30s);
  ASSERT_TRUE(sum.ok()) << sum.err;
  // The first 64 characters of sha256sum's output are the hex digest.
  const std::string digest = sum.out.substr(0, 64);
  const std::string request = "owner-start={\"path\":" + json(wine_->windows_path(kClient)).dump() + ",\"arg\":\"x\"," +
                              owner_fields("hash", 1, epoch_) + "}";
  std::vector<json> answers = client({request});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].dump(), json({{"actualSha256", digest},
                                     {"helperBootEpoch", epoch_},
                                     {"reason", "hashMismatch"},
                                     {"status", "failedSlotEmpty"}})
                                   .dump());
  EXPECT_NE(curl({}, "logs").body.find(record_head("PreSlotRefusal", epoch_, R"("hashMismatch")")), std::string::npos);
}

}  // namespace
}  // namespace helper::e2e
