// What a probe result becomes: its JSON, the route's reply and the start-up lines.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/pipe_probe_handler.h"
#include "pipe_probe/pipe_path.h"
#include "pipe_probe/pipe_probe_result.h"
#include "pipe_probe/startup_probe.h"

namespace helper::pipe_probe {
namespace {

// Every step flag is true and the pipe name is that of probe_pipe_path(4321, 0), as the JSON tests
// expect.
PipeProbeResult healthy() {
  PipeProbeResult result;
  result.ok = result.listener_ok = result.client_connect_ok = result.roundtrip_ok = true;
  result.pipe_name = probe_pipe_path(4321, 0);
  return result;
}

TEST(PipeProbeJson, MembersInOrderWithNullForAbsentTexts) {
  EXPECT_EQ(pipe_probe_json(healthy()),
            R"({"ok":true,"listener_ok":true,"client_connect_ok":true,"roundtrip_ok":true,"timed_out":false,)"
            R"("error_layer":null,"error":null,"pipe_name":"\\\\.\\pipe\\VantorelPipeProbe_4321_0"})");
  EXPECT_EQ(pipe_probe_json(busy_probe_result()),
            R"({"ok":false,"listener_ok":false,"client_connect_ok":false,"roundtrip_ok":false,"timed_out":false,)"
            R"("error_layer":"busy","error":"another pipe probe is still running","pipe_name":""})");
  PipeProbeResult broken;
  // A lone \xFF byte is not valid UTF-8, so the result has no JSON.
  set_probe_error(broken, "roundtrip", "roundtrip io error: \xFF");
  EXPECT_FALSE(pipe_probe_json(broken)) << "not UTF-8";
}

TEST(PipeProbeJson, TheFirstRecordedFailureWins) {
  PipeProbeResult result;
  set_probe_error(result, "connect", "client connect error: x");
  // The later timeout does not overwrite the connect failure already stored.
  set_probe_error(result, "timeout", "probe exceeded 1500ms budget");
  EXPECT_EQ(result.error_layer, "connect");
  EXPECT_EQ(result.error, "client connect error: x");
}

TEST(PipePath, RunPathsAndTheirCheck) {
  EXPECT_EQ(probe_pipe_path(4321, 1), "\\\\.\\pipe\\VantorelPipeProbe_4321_1");
  EXPECT_TRUE(check_pipe_path(probe_pipe_path(4321, 1)));
  // Each fails the prefix check and gets the same generic message.
  for (const char* bad : {"\\\\.\\pip\\x", "\\\\.\\pipe", "C:\\pipe\\abcdef", "\\\\.\\x\\pipe\\y"}) {
    auto checked = check_pipe_path(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error(), "not a named pipe path");
  }
  // The length 12 keeps the embedded NUL; the prefix passes, so the error instead names the path
  // as invalid.
  auto with_nul = check_pipe_path(std::string("\\\\.\\pipe\\a\0b", 12));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error().rfind("invalid named pipe path: ", 0), 0u);
}

TEST(PipeProbeRoute, EveryOutcomeIsA200WithTheJsonOnTheBlockingRunner) {
  struct Case {
    const char* name;
    std::function<PipeProbeResult()> probe;
    unsigned status;
    std::string body;
  } cases[] = {
      {"healthy", healthy, 200, *pipe_probe_json(healthy())},
      {"busy", busy_probe_result, 200, *pipe_probe_json(busy_probe_result())},
      {"the run throws", []() -> PipeProbeResult { throw std::runtime_error("x"); }, 200,
       R"({"ok":false,"listener_ok":false,"client_connect_ok":false,"roundtrip_ok":false,"timed_out":false,)"
       R"("error_layer":"join","error":"probe worker join error","pipe_name":""})"},
      {"JSON cannot be written",
       [] {
         // A non-UTF-8 pipe name makes the JSON fail, which the route turns into a 500 with an
         // empty body.
         PipeProbeResult result;
         result.pipe_name = "\xFF";
         return result;
       },
       500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::function<void()>> queued;
    api::PlainHandler handler =
        api::make_pipe_probe_handler([&](std::function<void()> task) { queued.push_back(std::move(task)); }, c.probe);
    std::optional<api::Reply> reply;
    handler(api::Respond([&](api::Reply r) { reply = std::move(r); }));
    EXPECT_FALSE(reply) << "nothing runs on the caller's thread";
    ASSERT_EQ(queued.size(), 1u);
    // Running the queued task is what produces the reply.
    queued.front()();
    ASSERT_TRUE(reply);
    // A throwing run still answers 200, with the join-layer result in place of the probe's.
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    if (c.status == 200) {
      // Only 200 replies carry the JSON content type.
      EXPECT_EQ(reply->header("content-type"), "application/json");
    }
  }
}

TEST(StartupPipeProbe, WritesBeginThenTheResult) {
  struct Case {
    const char* name;
    ProbeRun probe;
    std::string result_json;
  } cases[] = {
      {"healthy", healthy, *pipe_probe_json(healthy())},
      {"JSON cannot be written",
       [] {
         // Here serialising fails, and the result line carries a fixed error object instead.
         PipeProbeResult result;
         result.pipe_name = "\xFF";
         return result;
       },
       R"({"error":"probe serialize failed"})"},
      {"the run throws", []() -> PipeProbeResult { throw std::bad_alloc(); },
       *pipe_probe_json(join_failure_probe_result())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    // Both lines go to the supplied sink; a throwing run is reported as the join-failure result.
    run_startup_pipe_probe([&](std::string_view line) { lines.emplace_back(line); }, c.probe);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[startup-pipe-probe] begin", "[startup-pipe-probe] result " + c.result_json}));
  }
}

}  // namespace
}  // namespace helper::pipe_probe
