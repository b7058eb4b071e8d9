// The harness itself: what every end-to-end test relies on.
#include <gtest/gtest.h>

#include "service_harness.h"
#include "wine_session.h"

namespace helper::e2e {
namespace {

using namespace std::chrono_literals;

TEST(RunCommand, CollectsOutputAndExitCode) {
  // sh writes one line to each stream and exits with 3; the test checks that the streams stay
  // apart and that the status comes through.
  CommandResult result = run_command({"sh", "-c", "echo out; echo err >&2; exit 3"}, 30s);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "out\n");
  EXPECT_EQ(result.err, "err\n");
  EXPECT_FALSE(result.timed_out);
}

TEST(RunCommand, EndsACommandThatOutlivesItsBound) {
  const auto started = std::chrono::steady_clock::now();
  // The backgrounded sleep also holds the output pipes, so only the timeout can end the read loop;
  // the 300 s limit fails only if the bound is ignored.
  CommandResult result = run_command({"sh", "-c", "sleep 600 & sleep 600"}, 300ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300s) << "the bound was not applied";
}

TEST(ParseScQuery, ReadsStateAndBothExitCodes) {
  // A stopped service with a nonzero service-specific code: both exit codes must be read, not only
  // the state.
  ServiceStatus status = parse_sc_query(
      "SERVICE_NAME: VantorelHelperService\n"
      "        TYPE               : 10  WIN32_OWN_PROCESS\n"
      "        STATE              : 1  STOPPED\n"
      "        WIN32_EXIT_CODE    : 1066  (0x42a)\n"
      "        SERVICE_EXIT_CODE  : 1  (0x1)\n");
  EXPECT_TRUE(status.exists);
  EXPECT_EQ(status.state, ServiceState::Stopped);
  EXPECT_EQ(status.win32_exit_code, 1066u);
  EXPECT_EQ(status.service_exit_code, 1u);
  // Empty output, as from a failed query, must mean the service does not exist.
  EXPECT_FALSE(parse_sc_query("").exists);
}

TEST(WineSession, RegistersAndDeletesServicesAndLeavesNoProcessBehind) {
  WineSession wine(E2E_WINEPREFIX);
  std::string error;
  ASSERT_TRUE(wine.start(&error)) << error;
  EXPECT_FALSE(wine.processes().empty()) << "the persistent wineserver should be running";
  {
    ServiceHarness services(wine);
    // notepad.exe is only registered here, never started, so the service must stay Stopped and
    // never reach Running within the short bound.
    ASSERT_TRUE(services.create("HarnessProbeService", "C:\\windows\\system32\\notepad.exe"));
    ServiceStatus status = services.query("HarnessProbeService");
    EXPECT_TRUE(status.exists);
    EXPECT_EQ(status.state, ServiceState::Stopped);
    EXPECT_TRUE(services.wait_for_state("HarnessProbeService", ServiceState::Stopped, 10s));
    EXPECT_FALSE(services.wait_for_state("HarnessProbeService", ServiceState::Running, 300ms));
  }  // the harness deletes what it created
  // This fresh harness is used only for the query; it registered nothing, so its destructor
  // deletes nothing.
  EXPECT_FALSE(ServiceHarness(wine).query("HarnessProbeService").exists);

  wine.stop();
  // This holds only if stop ends every process of the prefix, not just the wineserver.
  EXPECT_TRUE(wine.processes().empty()) << "Wine processes of the prefix outlived the session";
}

}  // namespace
}  // namespace helper::e2e
