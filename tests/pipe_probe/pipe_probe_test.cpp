// One probe run over the fake pipes: the single-run flag, the sequence, the
// failures each step records, the budget, and the bounds on every wait.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "pipe_probe/echo_side.h"
#include "probe_fixture.h"

namespace helper::pipe_probe::testing {
namespace {

TEST_F(ProbeTest, AHealthyRunEchoesTheFramedMessage) {
  // Consecutive healthy runs get kFirstPipe and then kSecondPipe.
  EXPECT_EQ(prober.run(), healthy(kFirstPipe));
  // A 4-byte little-endian length, here 21, then the 21-byte message, as the echo side received
  // it.
  EXPECT_EQ(pipes.server_received(), std::string("\x15\0\0\0", 4) + "KESTRIX-PIPE-PROBE-v1");
  EXPECT_FALSE(prober.running());
  EXPECT_FALSE(pipes.exists(kFirstPipe)) << "the pipe lives only during its run";
  EXPECT_EQ(prober.run(), healthy(kSecondPipe));
}

TEST_F(ProbeTest, ARunWhileAnotherGoesIsBusyAndTakesNoNumber) {
  // The echo side hangs in accept, so the first run cannot finish on its own.
  pipes.stall_accept();
  auto first = std::async(std::launch::async, [this] { return prober.run(); });
  // Once the pipe exists, the first run holds the flag, so the next run must find it busy.
  ASSERT_TRUE(eventually([this] { return pipes.exists(kFirstPipe); }));
  PipeProbeResult busy;
  busy.error_layer = "busy";
  busy.error = "another pipe probe is still running";
  // The busy result has an empty pipe name: the refused run took no sequence number.
  EXPECT_EQ(prober.run(), busy);

  // The first run gives up after its budget; its thread still runs, so later runs stay busy.
  PipeProbeResult timed_out = first.get();
  EXPECT_TRUE(timed_out.timed_out);
  EXPECT_EQ(timed_out.error_layer, "timeout");
  EXPECT_EQ(timed_out.error, "probe exceeded 1500ms budget");
  EXPECT_TRUE(timed_out.listener_ok) << "a snapshot of what was done";
  EXPECT_FALSE(timed_out.ok);
  EXPECT_EQ(timed_out.pipe_name, kFirstPipe);
  EXPECT_EQ(prober.run(), busy);

  pipes.release_accept();
  ASSERT_TRUE(eventually([this] { return !prober.running(); }));
  // kSecondPipe, not a later one: the two busy runs used no numbers.
  EXPECT_EQ(prober.run(), healthy(kSecondPipe)) << "no gap in the sequence";
}

TEST_F(ProbeTest, EachFailingStepIsRecordedAndTheFlagCleared) {
  struct Case {
    const char* name;
    std::function<void(ProbeTest&)> script;
    const char* layer;
    std::string error;
    bool listener_ok;
    bool client_connect_ok;
  } cases[] = {
      {"a pipe of that name exists",
       [](ProbeTest& t) {
         // A pipe already made under the first name makes the probe's own creation fail with
         // access denied.
         auto squatter = t.pipes.create_listener(kFirstPipe);
         ASSERT_TRUE(squatter);
         t.squatter = std::move(*squatter);
       },
       "listener", "listener create error: Access is denied. (os error 5)", false, false},
      {"listener creation fails", [](ProbeTest& t) { t.pipes.fail_create(231); }, "listener",
       "listener create error: All pipe instances are busy. (os error 231)", false, false},
      {"no non-blocking accept", [](ProbeTest& t) { t.pipes.fail_set_nonblocking(1); }, "listener",
       "set_nonblocking error: Incorrect function. (os error 1)", false, false},
      {"probe thread cannot start", [](ProbeTest& t) { t.threads.fail("pipe-probe"); }, "listener",
       "probe thread spawn error: Resource temporarily unavailable", false, false},
      {"echo thread start throws", [](ProbeTest& t) { t.threads.throw_on("pipe-probe-echo"); }, "listener",
       "echo thread spawn error: std::bad_alloc", true, false},
      {"client cannot connect", [](ProbeTest& t) { t.pipes.fail_open(5); }, "connect",
       "client connect error: Access is denied. (os error 5)", true, false},
      {"echo answers other bytes",
       [](ProbeTest& t) { t.pipes.tamper_server_writes([](std::string& bytes) { bytes.back() ^= 1; }); }, "roundtrip",
       "payload mismatch", true, true},
      {"echo answers a longer frame",
       [](ProbeTest& t) {
         t.pipes.tamper_server_writes([](std::string& bytes) {
           // A larger length header in the echo no longer matches what was sent.
           if (bytes.size() == 4) bytes = std::string("\x01\x00\x01\x00", 4);
         });
       },
       "roundtrip", "payload mismatch", true, true},
      {"echo answers a shorter frame",
       [](ProbeTest& t) {
         t.pipes.tamper_server_writes([](std::string& bytes) {
           // 0x14 is 20, one byte short of the 21 sent.
           if (bytes.size() == 4) bytes = std::string("\x14\0\0\0", 4);
         });
       },
       "roundtrip", "payload mismatch", true, true},
      {"echo answers a length and goes",
       [](ProbeTest& t) {
         t.pipes.tamper_server_writes([](std::string& bytes) {
           // Only the 4-byte header is echoed, so the client's read of the 21-byte body comes up
           // short.
           if (bytes.size() != 4) bytes.clear();
         });
       },
       "roundtrip", "roundtrip io error: failed to fill whole buffer", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeTest& t = *this;
    // Every scripted failure is reset first, since all cases share one fixture and one prober.
    t.squatter.reset();
    t.threads.allow_all();
    t.pipes.fail_create(0);
    t.pipes.fail_set_nonblocking(0);
    t.pipes.fail_open(0);
    t.pipes.tamper_server_writes(nullptr);
    c.script(t);
    const auto started = std::chrono::steady_clock::now();
    PipeProbeResult result = prober.run();
    EXPECT_EQ(result.error_layer, c.layer);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.listener_ok, c.listener_ok);
    EXPECT_EQ(result.client_connect_ok, c.client_connect_ok);
    EXPECT_FALSE(result.ok || result.roundtrip_ok || result.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "ended before the budget";
    // The flag is cleared by the probe thread, which may end after run() returns, hence the
    // polling.
    EXPECT_TRUE(eventually([this] { return !prober.running(); })) << "the flag is cleared";
  }
}

TEST_F(ProbeTest, ATimeOutAfterAFailureKeepsTheFailure) {
  // The client cannot connect; the probe thread then waits for the echo
  // thread, which is held in its accept.
  pipes.fail_open(2);
  pipes.stall_accept();
  PipeProbeResult result = prober.run();
  EXPECT_TRUE(result.timed_out);
  // The run timed out, yet the first recorded failure, the connect one, stays as the error.
  EXPECT_EQ(result.error_layer, "connect");
  EXPECT_EQ(result.error, "client connect error: The system cannot find the file specified. (os error 2)");
  EXPECT_TRUE(result.listener_ok);
}

TEST_F(ProbeTest, TheEchosAcceptTimeoutIsNotReported) {
  pipes.fail_open(2);
  PipeProbeResult result = prober.run();
  // Without a stalled accept, the probe thread ends once the echo gives up, so no timeout is set
  // and the connect error stands.
  EXPECT_FALSE(result.timed_out) << "the echo gives up within 1200 ms";
  EXPECT_EQ(result.error_layer, "connect");
  EXPECT_EQ(result.error, "client connect error: The system cannot find the file specified. (os error 2)");
}

TEST_F(ProbeTest, APeerThatNeverAnswersCannotHoldTheProbe) {
  struct Case {
    const char* name;
    std::function<void(FakeNamedPipes&, bool)> script;
  } cases[] = {
      {"the echo side reads nothing", [](FakeNamedPipes& p, bool on) { p.silence_server(on); }},
      {"the pipe stays busy", [](FakeNamedPipes& p, bool on) { p.always_busy(on); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Turns the stuck peer on for this case; the call with false below turns it off.
    c.script(pipes, true);
    PipeProbeResult result = prober.run();
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.error_layer, "timeout");
    // The probe thread ends on its own, within its bounds, and frees the flag.
    EXPECT_TRUE(eventually([this] { return !prober.running(); }, 8s));
    // Every wait the probe made on the fake pipes was bounded by kClientWindow, which is how a
    // silent peer cannot hold it.
    for (std::chrono::milliseconds timeout : pipes.timeouts()) EXPECT_LE(timeout, kClientWindow);
    c.script(pipes, false);
    PipeProbeResult next = prober.run();
    // A healthy run right after shows that the flag was freed and the fake restored.
    EXPECT_TRUE(next.ok) << next.error.value_or("");
  }
}

TEST_F(ProbeTest, TheEchoSideRefusesAnOversizedLengthWithoutReadingIt) {
  auto listener = pipes.create_listener(kFirstPipe);
  ASSERT_TRUE(listener);
  auto client = pipes.open_client(kFirstPipe);
  ASSERT_TRUE(client);
  // A length header announcing 2147483647 in little-endian, then only 3 body bytes, 7 bytes in
  // all.
  ASSERT_TRUE(
      (*client)->write("\xFF\xFF\xFF\x7F"
                       "abc",
                       7, 1000ms));
  // serve_echo runs directly on the listener, with the real clock for its waits.
  auto served = serve_echo(**listener, os::real_system().clock);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "announced length 2147483647 exceeds 65536");
  // Only the 4-byte header was consumed; the body was never read.
  EXPECT_EQ(pipes.server_received(), "\xFF\xFF\xFF\x7F");
}

}  // namespace
}  // namespace helper::pipe_probe::testing
