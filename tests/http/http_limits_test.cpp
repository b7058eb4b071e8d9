// The listener's timeouts and connection cap, with short values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http_test_client.h"
#include "server_fixture.h"

namespace helper::http {
namespace {

using ::testing::Contains;
using testing::Http1Client;
using testing::http2_unfinished_header;
using testing::Http2Client;
using testing::HttpResult;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// All kept far below the 10 s that closed_after() allows, so each close is seen long before that
// bound.
constexpr auto kHeader = 300ms;
constexpr auto kBody = 300ms;
constexpr auto kIdle = 800ms;
constexpr auto kWrite = 300ms;

class HttpTimeoutTest : public HttpServerTest {
 protected:
  HttpTimeoutTest() {
    options_.header_timeout = kHeader;
    options_.body_timeout = kBody;
    options_.idle_timeout = kIdle;
    options_.write_timeout = kWrite;
  }
};

// How long the server took to end `client`'s connection, from `since`.
template <class Client>
Clock::duration closed_after(Client& client, Clock::time_point since) {
  // Fails the test if the server has not closed within 10 s; the elapsed time is still measured
  // and returned.
  EXPECT_TRUE(client.closed_by_server(10s));
  return Clock::now() - since;
}

// Four connections stall in different phases: nothing sent, a header cut mid-line, 1 of 100 body
// bytes, and an answered keep-alive. Each must stay open at least its own timeout, measured from
// when that phase began.
TEST_F(HttpTimeoutTest, StalledConnectionsCloseAfterTheirTimeout) {
  const auto begun = Clock::now();
  Http1Client silent(port_);
  Http1Client partial_header(port_);
  ASSERT_TRUE(partial_header.send_raw("GET /ping HTTP/1.1\r\nHo"));
  Http1Client stalled_body(port_);
  ASSERT_TRUE(stalled_body.send_raw("POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{"));
  Http1Client keep_alive(port_);
  // The idle time starts once the answer is written, before the client has it.
  const auto asked = Clock::now();
  ASSERT_EQ(keep_alive.request("GET", "/ping").status, 200u);

  EXPECT_GE(closed_after(partial_header, begun), kHeader);
  EXPECT_GE(closed_after(stalled_body, begun), kBody);
  // `silent` sent nothing, so the test expects the idle limit, not the header limit, to apply to
  // it.
  EXPECT_GE(closed_after(silent, begun), kIdle);
  EXPECT_GE(closed_after(keep_alive, asked), kIdle);
}

TEST_F(HttpTimeoutTest, AHeaderMustBeCompleteInTimeWhileABodyMayTrickle) {
  Http1Client trickling_header(port_);
  const auto begun = Clock::now();
  bool sending = true;
  // Sends one byte every 50 ms for up to 3 s. A failed send means the server cut the connection,
  // which must happen because the header limit covers the whole header, not the gap between bytes.
  while (sending && Clock::now() - begun < 3s) {
    sending = trickling_header.send_raw("X");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(sending) << "a header sent a byte at a time was not cut";

  const std::string body = R"({"path":"p","arg":"a"})";
  Http1Client trickling_body(port_);
  ASSERT_TRUE(trickling_body.send_raw(
      "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  for (char c : body) {
    ASSERT_TRUE(trickling_body.send_raw(std::string(1, c)));
    // 300 ms / 6 = 50 ms between bytes, and the 22-byte body takes about 1.1 s in all, well past
    // kBody. It must still be answered, so the body limit is not a total budget.
    std::this_thread::sleep_for(kBody / 6);
  }
  HttpResult result = trickling_body.read_response();
  EXPECT_EQ(result.status, 200u) << result.error;
  EXPECT_EQ(result.body, "start p a");
}

TEST_F(HttpTimeoutTest, AReplyTheClientDoesNotReadIsCut) {
  // 64 MiB is far more than the socket buffers hold, so the server's writes stall while the client
  // reads nothing.
  pipe_probe_bytes_ = 64 * 1024 * 1024;
  Http1Client client(port_);
  ASSERT_TRUE(client.send_raw("GET /pipe-probe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // Far longer than the write timeout once the socket buffers are full.
  std::this_thread::sleep_for(3s);
  HttpResult result = client.read_response(30s);
  // The write timeout must cut the reply off, so reading it later gives an incomplete response.
  EXPECT_FALSE(result.complete) << "the whole reply waited for the client";
}

TEST_F(HttpTimeoutTest, ARunningHandlerIsNotCut) {
  Http1Client h1(port_);
  ASSERT_TRUE(h1.send_raw("POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  Http2Client h2(port_);
  const std::int32_t stream = h2.submit("POST", "/stop");
  // Both handlers block on gate_; sleeping twice the idle timeout checks that a connection whose
  // request is still being handled is not treated as idle.
  ASSERT_TRUE(gate_.wait_entered());
  std::this_thread::sleep_for(kIdle * 2);
  gate_.release();
  EXPECT_EQ(h1.read_response().status, 200u);
  EXPECT_EQ(h2.wait(stream).status, 200u);
}

TEST_F(HttpTimeoutTest, Http2IdleGetsGoawayAndStallsClose) {
  Http2Client idle(port_);
  // The idle time starts once the answer is sent, before the client has it.
  const auto asked = Clock::now();
  ASSERT_EQ(idle.wait(idle.submit("GET", "/ping")).status, 200u);
  // 1 is the id of the only stream this client opened.
  EXPECT_EQ(idle.wait_for_goaway(), 1);
  EXPECT_GE(Clock::now() - asked, kIdle);
  EXPECT_TRUE(idle.closed_by_server());

  Http2Client stalled_body(port_);
  const auto begun = Clock::now();
  stalled_body.submit_unfinished("POST", "/start");
  EXPECT_GE(closed_after(stalled_body, begun), kBody);

  Http1Client stalled_header(port_);
  ASSERT_TRUE(stalled_header.send_raw(http2_unfinished_header()));
  EXPECT_TRUE(stalled_header.closed_by_server(10s));
}

class HttpCapTest : public HttpServerTest {
 protected:
  HttpCapTest() { options_.max_connections = 3; }
};

// With a cap of 3, `oldest` and `younger` are idle after their answers and `busy` is held at
// gate_. The newcomer evicts the one idle longest, `oldest`. Once `younger` and the newcomer also
// run handlers, nothing is idle and a fourth connection is refused.
TEST_F(HttpCapTest, AtTheCapTheLongestIdleGivesWayOrTheNewcomerIsRefused) {
  Http1Client oldest(port_);
  ASSERT_EQ(oldest.request("GET", "/ping").status, 200u);
  std::this_thread::sleep_for(20ms);
  Http2Client younger(port_);
  ASSERT_EQ(younger.wait(younger.submit("GET", "/ping")).status, 200u);
  Http1Client busy(port_);
  ASSERT_TRUE(busy.send_raw("POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(gate_.wait_entered());

  Http1Client newcomer(port_);
  EXPECT_EQ(newcomer.request("GET", "/ping").status, 200u);
  EXPECT_TRUE(oldest.closed_by_server());
  // The newcomer took the evicted one's place; the younger one goes on.
  const std::int32_t younger_stop = younger.submit("POST", "/stop");
  ASSERT_TRUE(newcomer.send_raw("POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  // Wait until both handlers run: stops_ counts them.
  for (auto waited = Clock::now(); stops_.load() < 3 && Clock::now() - waited < 10s;) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(stops_.load(), 3);

  // None idle: refused at once, and said once in the log.
  Http1Client refused(port_);
  EXPECT_TRUE(refused.closed_by_server());
  EXPECT_THAT(log_lines(), Contains(StartsWith("[helper] connection refused: 3 connections are open")));

  gate_.release();
  EXPECT_EQ(busy.read_response().status, 200u);
  EXPECT_EQ(newcomer.read_response().status, 200u);
  EXPECT_EQ(younger.wait(younger_stop).status, 200u);
}

}  // namespace
}  // namespace helper::http
