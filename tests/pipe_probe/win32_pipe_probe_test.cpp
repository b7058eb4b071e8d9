// The pipe probe over real Win32 named pipes (run under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include "os/named_pipes.h"
#include "os/process_id.h"
#include "os/system.h"
#include "pipe_probe/echo_side.h"
#include "pipe_probe/pipe_prober.h"

namespace helper::pipe_probe {
namespace {

using namespace std::chrono_literals;

// The run uses the real pipes, clock and thread starts, so the expected pipe name is built from
// this process's id with the suffix of a first run; the error text is streamed so that a failure
// shows why.
TEST(Win32PipeProbe, AHealthyRunOverARealPipe) {
  PipeProbeResult result = run_pipe_probe();
  PipeProbeResult expected;
  expected.ok = expected.listener_ok = expected.client_connect_ok = expected.roundtrip_ok = true;
  expected.pipe_name = "\\\\.\\pipe\\VantorelPipeProbe_" + std::to_string(::GetCurrentProcessId()) + "_0";
  EXPECT_EQ(result, expected) << result.error.value_or("");
  // The JSON lists every field in a fixed order, and the error layer and error are written as null
  // when absent.
  EXPECT_EQ(pipe_probe_json(result),
            R"({"ok":true,"listener_ok":true,"client_connect_ok":true,"roundtrip_ok":true,"timed_out":false,)"
            R"("error_layer":null,"error":null,"pipe_name":"\\\\.\\pipe\\VantorelPipeProbe_)" +
                std::to_string(::GetCurrentProcessId()) + R"(_0"})");
  // A second run in the same process must get a pipe of its own rather than collide with the first
  // run's name.
  EXPECT_TRUE(run_pipe_probe().ok) << "the next run has a pipe of its own";
}

TEST(Win32PipeProbe, ReadsAreBoundedAndTheEchoRefusesAnOversizedLength) {
  os::NamedPipes& pipes = os::real_named_pipes();
  const std::string path = "\\\\.\\pipe\\VantorelPipeProbeTest_" + std::to_string(::GetCurrentProcessId());
  auto listener = pipes.create_listener(path);
  ASSERT_TRUE(listener) << listener.error().text;
  // In nonblocking mode an accept with no client waiting fails with the listening code instead of
  // blocking, which lets the client be opened afterwards on this same thread.
  ASSERT_TRUE((*listener)->set_nonblocking());
  auto accepted = (*listener)->accept();
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().code, os::kErrorPipeListening);
  auto client = pipes.open_client(path);
  ASSERT_TRUE(client) << client.error().text;

  // Nobody writes: the read gives up after its time-out.
  char byte = 0;
  const auto started = std::chrono::steady_clock::now();
  auto silent = (*client)->read(&byte, 1, 200ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().code, os::kErrorWaitTimeout);
  // The five-second bound only checks that the 200 ms time-out ended the read; it does not measure
  // how precisely.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // These four bytes are the length prefix the echo reads first; the expected message shows the
  // length it announces, which is above the 65536 limit, so no body is ever sent.
  ASSERT_TRUE((*client)->write("\xFF\xFF\xFF\x7F", 4, 1000ms));
  auto served = serve_echo(**listener, os::real_system().clock);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "announced length 2147483647 exceeds 65536");
}

}  // namespace
}  // namespace helper::pipe_probe
