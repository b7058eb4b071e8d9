// The whole service spine with an in-memory service control manager: the
// real runtime, run loop and listener on an ephemeral loopback port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "api/ping_handler.h"
#include "fake_service_control.h"
#include "http_test_client.h"
#include "service/service_host.h"
#include "support/gate.h"

namespace helper::service {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeServiceControl;
using ::testing::HasSubstr;
using testing::Http1Client;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The ping handler is built with this digest, so a ping's body must equal it.
const std::string kDigest(64, 'd');

// Log lines and events in the order they happened.
class Recorder {
 public:
  // Appends under the lock, since sinks are called from service and runtime threads while the test
  // reads lines.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The sink captures this, so the Recorder must outlive every component that holds the sink; the
  // prefix goes in front of each line.
  LogLine sink(std::string prefix = {}) {
    return [this, prefix](std::string_view line) { add(prefix + std::string(line)); };
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

using helper::testing::Gate;

class ServiceHostTest : public ::testing::Test {
 protected:
  ServiceHostTest() {
    // Port 0 lets the system pick an ephemeral port, which on_listening hands to the test through
    // port_.
    options_.runtime = http::Runtime::Options{2, 2};
    options_.run_loop.port = 0;
    options_.run_loop.routes = [this](http::Runtime& runtime) {
      api::Routes routes;
      routes.ping = api::make_ping_handler(kDigest, [] { return std::uint64_t{4}; });
      // The stop route puts its work on a blocking task that waits at gate_, which lets a test
      // keep a request in flight while it sends service controls.
      routes.stop = [this, &runtime](api::Respond respond) {
        runtime.spawn_blocking([this, respond] {
          gate_.enter_and_wait();
          respond(api::text_reply(""));
        });
      };
      return routes;
    };
    options_.run_loop.hub_log = hub_.sink();
    options_.run_loop.scm_log = scm_log_.sink();
    options_.scm_log = scm_log_.sink();
    // on_listening fulfils port_, and a promise's value can be set only once, so each test may
    // bind at most once.
    options_.run_loop.on_listening = [this](std::uint16_t port) {
      events_.add("listening");
      port_.set_value(port);
    };
    // The real unreportable exit ends the process; this one records the message and returns so the
    // test can check it.
    options_.unreportable_exit = [this](std::string_view message) { unreportable_.add(std::string(message)); };
  }

  // Releasing the gate first lets a held stop request finish; then, if a program was started, a
  // stop control is sent and the test waits for run_program to return, so host_ and scm_ outlive
  // the service thread.
  ~ServiceHostTest() override {
    gate_.release();
    if (program_.valid()) {
      scm_.control(os::kServiceControlStop);
      EXPECT_EQ(program_.wait_for(30s), std::future_status::ready) << "the service did not end";
    }
  }

  void start() {
    host_ = std::make_unique<ServiceHost>(scm_, options_);
    // run_program runs on its own thread because the fake dispatcher blocks until the service main
    // ends.
    program_ = std::async(std::launch::async, [this] { return host_->run_program(stderr); });
  }

  // A promise's future can be taken once, so port() may be called only once per test.
  std::uint16_t port() {
    auto future = port_.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }

  // A std::future gives its value once, so exit_code() may also be called only once per test.
  int exit_code() {
    EXPECT_EQ(program_.wait_for(30s), std::future_status::ready);
    return program_.get();
  }

  FakeServiceControl scm_;
  ServiceOptions options_;
  Recorder hub_;
  Recorder scm_log_;
  Recorder events_;
  Recorder unreportable_;
  Gate gate_;
  std::promise<std::uint16_t> port_;
  std::unique_ptr<ServiceHost> host_;
  std::future<int> program_;
};

// The first and sixth fields are the same for every expected report; only the state, accepted
// controls, exit codes and wait hint vary between cases.
os::ServiceStatus status(std::uint32_t state, std::uint32_t accepted, std::uint32_t win32_exit,
                         std::uint32_t specific_exit, std::uint32_t wait_hint) {
  return os::ServiceStatus{0x10, state, accepted, win32_exit, specific_exit, 0, wait_hint};
}

const os::ServiceStatus kRunning = status(4, 0x101, 0, 0, 0);
// Stop pending carries a wait hint of 5000 ms; the failed Stopped report carries 1066 with the
// service-specific code 1.
const os::ServiceStatus kStopPending = status(3, 0, 0, 0, 5000);
const os::ServiceStatus kStopped = status(1, 0, 0, 0, 0);
const os::ServiceStatus kStoppedFailed = status(1, 0, 1066, 1, 0);

TEST_F(ServiceHostTest, StartedFromAConsoleItSaysErrorAndExits1WithoutLogging) {
  scm_.dispatcher_error = os::kErrorFailedServiceControllerConnect;
  // The output goes to a temporary file so the exact text can be read back after the rewind below.
  std::FILE* output = std::tmpfile();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(ServiceHost(scm_, options_).run_program(output), 1);
  std::rewind(output);
  char text[256] = {};
  // Reads at most 255 bytes, leaving the zeroed last byte as the string's end.
  std::fread(text, 1, sizeof text - 1, output);
  std::fclose(output);
  EXPECT_EQ(std::string(text), "Error: " + os::describe_error(1063) + "\n");
  EXPECT_THAT(scm_log_.lines(), IsEmpty());
  EXPECT_THAT(hub_.lines(), IsEmpty());
}

TEST_F(ServiceHostTest, ReportsRunningAfterTheBindAndStoppedAfterStop) {
  options_.run_loop.on_listening = [this](std::uint16_t port) {
    // Counting reports inside on_listening proves the bind comes before any status report, so
    // Running is sent only after the port is bound.
    events_.add("listening, " + std::to_string(scm_.statuses().size()) + " reports before");
    port_.set_value(port);
  };
  start();
  const std::uint16_t bound = port();
  ASSERT_TRUE(scm_.wait_for_state(os::kServiceRunning));
  EXPECT_THAT(events_.lines(), ElementsAre("listening, 0 reports before"));
  EXPECT_EQ(scm_.dispatched_name(), "VantorelHelperService");
  EXPECT_EQ(scm_.registered_name(), "VantorelHelperService");
  // The startup marker shows the configured port, 0 here, not the port the system assigned.
  EXPECT_THAT(hub_.lines(), ElementsAre("[helper] startup marker KX_HELPER_PORT=0"));

  testing::HttpResult ping = Http1Client(bound).request("GET", "/ping");
  EXPECT_EQ(ping.status, 200u);
  EXPECT_EQ(ping.body, kDigest);

  EXPECT_EQ(scm_.control(os::kServiceControlStop), os::kNoError);
  ASSERT_TRUE(scm_.wait_for_state(os::kServiceStopped));
  EXPECT_EQ(exit_code(), 0);
  // A plain stop gives exactly three reports in this order, and nothing reaches the SCM log.
  EXPECT_THAT(scm_.statuses(), ElementsAre(kRunning, kStopPending, kStopped));
  EXPECT_THAT(scm_log_.lines(), IsEmpty());
  EXPECT_THAT(unreportable_.lines(), IsEmpty());
}

TEST_F(ServiceHostTest, ATakenPortEndsInStoppedWithServiceSpecificCode1) {
  boost::asio::io_context io;
  // The acceptor binds an ephemeral loopback port and keeps it, without address reuse, so the
  // service's bind on that same port fails.
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), false);
  const std::uint16_t port = taken.local_endpoint().port();
  options_.run_loop.port = port;
  start();
  // The bind failure is reported as a failed Stopped, with no Running before it, and the program
  // still exits 0; one SCM log line names the address and the OS error.
  EXPECT_EQ(exit_code(), 0);
  EXPECT_THAT(scm_.statuses(), ElementsAre(kStoppedFailed));
  ASSERT_EQ(scm_log_.lines().size(), 1u);
  const std::string prefix = "[scm] service body failed: bind 127.0.0.1:" + std::to_string(port) + " failed: ";
  EXPECT_THAT(scm_log_.lines()[0], StartsWith(prefix));
  EXPECT_THAT(scm_log_.lines()[0], HasSubstr("(os error "));
  EXPECT_THAT(events_.lines(), IsEmpty()) << "nothing listened";
}

TEST_F(ServiceHostTest, AFailedRunningReportClosesTheListenerUnused) {
  // The bind succeeds, since port() returns, but the failed Running report closes the listener
  // unused; the run loop and the host each log one line about it.
  scm_.status_errors[os::kServiceRunning] = 6;
  start();
  const std::uint16_t bound = port();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_THAT(scm_.statuses(), ElementsAre(kStoppedFailed));
  EXPECT_THAT(scm_log_.lines(),
              ElementsAre("[scm] report Running failed after successful bind: " + os::describe_error(6),
                          "[scm] service body failed: report Running failed: " + os::describe_error(6)));
  EXPECT_FALSE(Http1Client(bound).connected());
}

TEST_F(ServiceHostTest, FailuresThatCannotBeReportedEndTheProcess) {
  // With registration failing there is no status handle to report through, so the failure goes to
  // the unreportable exit and no status is ever sent.
  scm_.register_error = 1063;
  start();
  EXPECT_EQ(exit_code(), 0);  // the fake exit returns; the real one never does
  EXPECT_THAT(unreportable_.lines(), ElementsAre("register control handler failed: " + os::describe_error(1063)));
  EXPECT_THAT(scm_.statuses(), IsEmpty());
  EXPECT_THAT(events_.lines(), IsEmpty());
}

TEST_F(ServiceHostTest, AFailedStoppedReportEndsTheProcess) {
  // Stop pending goes through, but the failing Stopped report goes to the unreportable exit
  // instead of being recorded.
  scm_.status_errors[os::kServiceStopped] = 6;
  start();
  ASSERT_TRUE(scm_.wait_for_state(os::kServiceRunning));
  scm_.control(os::kServiceControlStop);
  EXPECT_EQ(exit_code(), 0);
  EXPECT_THAT(unreportable_.lines(), ElementsAre("report Stopped failed: " + os::describe_error(6)));
}

TEST_F(ServiceHostTest, StopBeforeTheBindStillBindsThenStopsAtOnce) {
  // The watchdog hook runs between the handler registration and the bind.
  options_.run_loop.start_watchdog = [this](http::Runtime&) { scm_.control(os::kServiceControlStop); };
  start();
  EXPECT_EQ(exit_code(), 0);
  EXPECT_THAT(scm_.statuses(), ElementsAre(kStopPending, kRunning, kStopped));
}

TEST_F(ServiceHostTest, ASecondStopReportsAgainAndChangesNothingElse) {
  start();
  Http1Client client(port());
  ASSERT_TRUE(scm_.wait_for_state(os::kServiceRunning));
  // A request in flight holds the drain, so both controls arrive before Stopped.
  ASSERT_TRUE(client.send_raw("POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(gate_.wait_entered());
  EXPECT_EQ(scm_.control(os::kServiceControlStop), os::kNoError);
  EXPECT_EQ(scm_.control(os::kServiceControlStop), os::kNoError);
  // Each stop control reports Stop pending again, and nothing else changes before the gate opens.
  EXPECT_THAT(scm_.statuses(), ElementsAre(kRunning, kStopPending, kStopPending));
  gate_.release();
  EXPECT_EQ(client.read_response().status, 200u);
  EXPECT_EQ(exit_code(), 0);
  EXPECT_THAT(scm_.statuses(), ElementsAre(kRunning, kStopPending, kStopPending, kStopped));
}

TEST_F(ServiceHostTest, StopWaitsForTheRequestInFlight) {
  start();
  Http1Client client(port());
  ASSERT_TRUE(scm_.wait_for_state(os::kServiceRunning));
  ASSERT_TRUE(client.send_raw("POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(gate_.wait_entered());

  // The control only starts the stop; Stopped must not appear within 200 ms while the gated
  // request is still unanswered.
  EXPECT_EQ(scm_.control(os::kServiceControlStop), os::kNoError);  // returns at once
  EXPECT_THAT(scm_.statuses(), ElementsAre(kRunning, kStopPending));
  EXPECT_FALSE(scm_.wait_for_state(os::kServiceStopped, 200ms)) << "Stopped before the request was answered";

  gate_.release();
  EXPECT_EQ(client.read_response().status, 200u);
  EXPECT_EQ(exit_code(), 0);
  EXPECT_THAT(scm_.statuses(), ElementsAre(kRunning, kStopPending, kStopped));
}

TEST_F(ServiceHostTest, AnIdleKeepAliveConnectionDoesNotHoldTheStop) {
  start();
  Http1Client client(port());
  // After the ping the connection stays open and idle; the stop closes it from the server side
  // instead of waiting for the client.
  ASSERT_EQ(client.request("GET", "/ping").status, 200u);
  scm_.control(os::kServiceControlStop);
  EXPECT_TRUE(scm_.wait_for_state(os::kServiceStopped, 10s));
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(ServiceHostTest, PreshutdownRunsThePassOnItsOwnThreadBeforeStopping) {
  std::promise<std::pair<std::size_t, std::thread::id>> pass;
  // The pass records how many reports exist and which thread runs it; set_value works only once,
  // so a single preshutdown control is sent.
  options_.shutdown_pass = [&] { pass.set_value({scm_.statuses().size(), std::this_thread::get_id()}); };
  start();
  ASSERT_TRUE(scm_.wait_for_state(os::kServiceRunning));
  EXPECT_EQ(scm_.control(os::kServiceControlPreshutdown), os::kNoError);
  auto ran = pass.get_future();
  // Being ready at once, with no wait, proves the control handler returned only after the pass
  // ended.
  ASSERT_EQ(ran.wait_for(0s), std::future_status::ready) << "the handler returned before the pass ended";
  auto [reports_before, pass_thread] = ran.get();
  // Only Running has been reported when the pass runs, so Stop pending follows the pass.
  EXPECT_EQ(reports_before, 1u) << "the pass runs before Stop pending";
  EXPECT_NE(pass_thread, std::this_thread::get_id()) << "the pass runs on a thread of its own";
  EXPECT_EQ(exit_code(), 0);
  EXPECT_THAT(scm_.statuses(), ElementsAre(kRunning, kStopPending, kStopped));
}

TEST_F(ServiceHostTest, OtherControlsAreNotImplementedAndChangeNothing) {
  start();
  const std::uint16_t bound = port();
  ASSERT_TRUE(scm_.wait_for_state(os::kServiceRunning));
  // Each of these controls, plus the unnamed code 128, is answered as not implemented; interrogate
  // alone returns no error.
  for (std::uint32_t control : {os::kServiceControlShutdown, os::kServiceControlPause, os::kServiceControlContinue,
                                os::kServiceControlParamChange, os::kServiceControlPowerEvent,
                                os::kServiceControlSessionChange, std::uint32_t{128}}) {
    EXPECT_EQ(scm_.control(control), os::kErrorCallNotImplemented) << control;
  }
  EXPECT_EQ(scm_.control(os::kServiceControlInterrogate), os::kNoError);
  EXPECT_THAT(scm_.statuses(), ElementsAre(kRunning)) << "no status is re-sent";
  // The service still serves after all those controls, so none of them stopped it.
  EXPECT_EQ(Http1Client(bound).request("GET", "/ping").status, 200u);
}

}  // namespace
}  // namespace helper::service
