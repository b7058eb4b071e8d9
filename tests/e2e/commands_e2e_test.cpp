// The core commands against helper.exe under Wine's service control manager:
// v1 start and stop of the sample core from curl, and the owner commands from
// a Windows client whose pid and creation time are real.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <sstream>

#include "service_harness.h"
#include "wine_session.h"

namespace helper::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kService = "VantorelHelperService";
const std::string kWindowsBuild = E2E_WINDOWS_BUILD_DIR;
const std::string kHelperExe = kWindowsBuild + "/helper/src/app/helper.exe";
const std::string kSampleCore = kWindowsBuild + "/tools/sample_core/sample_core.exe";
const std::string kClient = kWindowsBuild + "/tests/e2e/client/owner_client.exe";
const std::string kBase = "http://127.0.0.1:47992/";

struct Answer {
  std::string headers;
  std::string body;
};

Answer curl(const std::vector<std::string>& extra, const std::string& path) {
  std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "60"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(kBase + path);
  CommandResult result = run_command(argv, 90s);
  const std::size_t split = result.out.find("\r\n\r\n");
  if (!result.ok() || split == std::string::npos) return {};
  return {result.out.substr(0, split), result.out.substr(split + 4)};
}

Answer post_json(const std::string& path, const json& body) {
  return curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body.dump()}, path);
}

class CommandsE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wine_ = new WineSession(E2E_WINEPREFIX);
    started_ = wine_->start(&start_error_);
  }
  static void TearDownTestSuite() {
    delete wine_;
    wine_ = nullptr;
  }

  void SetUp() override {
    for (const std::string& file : {kHelperExe, kSampleCore, kClient}) {
      ASSERT_TRUE(std::filesystem::exists(file)) << file << " is missing: build the windows preset first";
    }
    ASSERT_TRUE(started_) << start_error_;
    services_.emplace(*wine_);
    ASSERT_TRUE(services_->create(kService, wine_->windows_path(kHelperExe)));
    ASSERT_TRUE(services_->start(kService) && services_->wait_for_state(kService, ServiceState::Running, 60s));
    const std::string head = curl({}, "ping").headers;
    const std::size_t at = head.find("x-kestrix-helper-boot-epoch: ");
    ASSERT_NE(at, std::string::npos) << head;
    epoch_ = std::stoull(head.substr(at + 29));
    core_path_ = wine_->windows_path(kSampleCore);
  }
  void TearDown() override { services_.reset(); }

  // Owner request bodies for the client: it fills in its own pid and start time.
  static std::string owner_fields(const std::string& session, std::uint64_t generation, std::uint64_t epoch) {
    return "\"sessionId\":" + json(session).dump() + ",\"ownerPid\":@PID@,\"ownerStartTime\":@START@" +
           ",\"ownerGeneration\":" + std::to_string(generation) +
           ",\"expectedHelperBootEpoch\":" + std::to_string(epoch);
  }
  std::string owner_start(std::uint64_t generation, const std::string& session) const {
    return "owner-start={\"path\":" + json(core_path_).dump() + ",\"arg\":\"listen=0\"," +
           owner_fields(session, generation, epoch_) + "}";
  }
  static std::string owner_stop(std::uint64_t generation, const std::string& session, std::uint64_t epoch) {
    return "owner-stop={" + owner_fields(session, generation, epoch) + "}";
  }

  // Runs the client with `steps`; one answer per request.
  std::vector<json> client(const std::vector<std::string>& steps) const {
    std::vector<std::string> args = {wine_->windows_path(kClient)};
    args.insert(args.end(), steps.begin(), steps.end());
    CommandResult result = wine_->wine(args, 180s);
    EXPECT_TRUE(result.ok()) << result.err;
    std::vector<json> answers;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) answers.push_back(json::parse(line, nullptr, false));
    }
    return answers;
  }

  static inline WineSession* wine_ = nullptr;
  static inline bool started_ = false;
  static inline std::string start_error_;
  std::optional<ServiceHarness> services_;
  std::uint64_t epoch_ = 0;
  std::string core_path_;
};

TEST_F(CommandsE2eTest, V1StartsAndStopsTheSampleCore) {
  EXPECT_EQ(post_json("start", {{"path", core_path_}, {"arg", "listen=0"}}).body, "");
  EXPECT_EQ(post_json("start", {{"path", "C:\\missing.exe"}, {"arg", "x"}})
                .body.rfind("The SHA256 hash of the program requesting execution is: . ", 0),
            0u);
  EXPECT_EQ(curl({"-X", "POST"}, "stop").body, "");
  EXPECT_EQ(curl({"-X", "POST"}, "stop").body, "") << "nothing to stop";
}

TEST_F(CommandsE2eTest, AnOwnerStartsRepeatsAndStopsItsCore) {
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
  EXPECT_EQ(answers[2].dump(), json({{"helperBootEpoch", epoch_}, {"status", "epochMismatch"}}).dump());
  EXPECT_EQ(answers[3].dump(), json({{"helperBootEpoch", epoch_}, {"status", "stopped"}}).dump());
  EXPECT_EQ(answers[4]["status"], "staleRejected") << "generation 1 was stopped";

  const std::string logs = curl({}, "logs").body;
  EXPECT_NE(logs.find(R"("decision":"Stop","helperBootEpoch":)" + std::to_string(epoch_) +
                      R"(,"reason":null,"request":{"generation":1,)"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find(R"("decision":"EpochMismatch")"), std::string::npos);
  EXPECT_EQ(logs.find(R"("decision":"Spawn")"), std::string::npos) << "a start writes no record";
}

}  // namespace
}  // namespace helper::e2e
