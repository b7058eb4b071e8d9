// The listener on an ephemeral loopback port, with test handlers behind the
// route table, driven over real connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "api/logs_handler.h"
#include "api/ping_handler.h"
#include "http/http_server.h"
#include "http/runtime.h"
#include "http_test_client.h"
#include "support/gate.h"

namespace helper::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Headers;
using testing::Http1Client;
using testing::Http2Client;
using testing::HttpResult;
using ::testing::StartsWith;

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::uint64_t kEpoch = 1234567890123456788;

using helper::testing::Gate;

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = Runtime::create(Runtime::Options{2, 2});
    ASSERT_TRUE(runtime) << runtime.error();
    runtime_ = std::move(*runtime);
    ring_.push("A");
    ring_.push("B");
    ring_.push("C");

    api::Routes routes;
    routes.ping = api::make_ping_handler(kDigest, [] { return kEpoch; });
    routes.logs = api::make_logs_handler(ring_);
    routes.start = [](api::StartParams params, api::Respond respond) {
      respond(api::text_reply("start " + params.path + " " + params.arg));
    };
    routes.owner_start = [](api::OwnerStartParams params, std::optional<api::TcpPeer> peer, api::Respond respond) {
      std::string from = peer ? std::to_string(peer->client.address) + "->" + std::to_string(peer->server.address) +
                                    ":" + std::to_string(peer->server.port)
                              : "unknown";
      respond(api::text_reply("owner-start " + std::to_string(params.owner_start_time) + " from " + from));
    };
    // POST /stop waits on the blocking pool until the test releases it.
    routes.stop = [this](api::Respond respond) {
      runtime_->spawn_blocking([this, respond] {
        gate_.enter_and_wait();
        respond(api::text_reply(""));
      });
    };
    auto bound = HttpServer::bind(*runtime_, 0, std::make_shared<const api::Router>(std::move(routes)));
    ASSERT_TRUE(bound) << bound.error();
    server_ = std::move(*bound);
    port_ = server_->port();
    auto [sender, receiver] = make_shutdown_channel();
    shutdown_.emplace(std::move(sender));
    server_->serve(std::move(receiver), [this] { drained_.set_value(); });
  }

  void TearDown() override {
    gate_.release();
    stop();
    EXPECT_TRUE(drained(30s)) << "the server did not drain";
    server_.reset();
    runtime_->shutdown();
  }

  void stop() {
    if (shutdown_) std::move(*std::exchange(shutdown_, std::nullopt)).fire();
  }

  bool drained(std::chrono::milliseconds bound) { return drained_future_.wait_for(bound) == std::future_status::ready; }

  std::unique_ptr<Runtime> runtime_;
  log::LogRing ring_;
  Gate gate_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
  std::optional<ShutdownSender> shutdown_;
  std::promise<void> drained_;
  std::shared_future<void> drained_future_ = drained_.get_future().share();
};

TEST_F(HttpServerTest, RoutesAndRefusesOverOneKeepAliveConnection) {
  const std::string start = R"({"path":"p","arg":"a"})";
  const std::string owner_prefix = R"({"path":"p","arg":"a","sessionId":"s","ownerPid":1,"ownerGeneration":1,)"
                                   R"("expectedHelperBootEpoch":1,"ownerStartTime":)";
  struct Case {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
    unsigned status;
    std::string body_start;
  } cases[] = {
      {"GET", "/ping", {}, "", 200, kDigest},
      {"GET", "/ping/extra", {}, "", 200, kDigest},
      {"GET", "/ping/", {}, "", 200, kDigest},
      {"POST", "/ping", {}, "", 405, "HTTP method not allowed"},
      {"GET", "/start", {}, "", 405, "HTTP method not allowed"},
      {"GET", "/nothing-here", {}, "", 405, "HTTP method not allowed"},
      {"GET", "/Ping", {}, "", 405, "HTTP method not allowed"},
      {"POST", "/start", {{"Content-Type", "text/plain"}}, start, 415, "The request's content-type is not supported"},
      {"POST", "/start", {}, start, 200, "start p a"},
      {"POST", "/start", {{"Content-Type", "application/json; charset=utf-8"}}, R"(["p","a"])", 200, "start p a"},
      {"POST", "/start", {}, R"({"path":"p"})", 400, "Request body deserialize error: missing field `arg`"},
      {"POST",
       "/start",
       {},
       R"({"path":"p","arg":"a","path":"q"})",
       400,
       "Request body deserialize error: duplicate field `path`"},
      {"POST", "/start", {}, start + " x", 400, "Request body deserialize error: "},
      {"POST", "/owner-start", {}, owner_prefix + "18446744073709551615}", 200, "owner-start 18446744073709551615"},
      {"POST",
       "/owner-start",
       {},
       owner_prefix + "18446744073709551616}",
       400,
       "Request body deserialize error: field `ownerStartTime`: invalid value 18446744073709551616"},
      {"POST",
       "/owner-start",
       {},
       owner_prefix + "-1}",
       400,
       "Request body deserialize error: field `ownerStartTime`: invalid value -1"},
      {"POST",
       "/owner-start",
       {},
       owner_prefix + "1.5}",
       400,
       "Request body deserialize error: field `ownerStartTime`: invalid value 1.5"},
      {"GET", "/ping", {}, "", 200, kDigest},
  };
  Http1Client client(port_);
  ASSERT_TRUE(client.connected());
  for (const Case& c : cases) {
    HttpResult result = client.request(c.method, c.target, c.headers, c.body);
    ASSERT_TRUE(result.complete) << c.method << " " << c.target << ": " << result.error;
    EXPECT_EQ(result.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_THAT(result.body, StartsWith(c.body_start)) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(result.header("content-type"), "text/plain; charset=utf-8") << c.method << " " << c.target;
    EXPECT_NE(result.header("connection"), "close") << "the connection stays open";
  }
}

TEST_F(HttpServerTest, OwnerHandlersLearnBothEndsOfTheConnection) {
  Http1Client client(port_);
  HttpResult result =
      client.request("POST", "/owner-start", {},
                     R"({"path":"p","arg":"a","sessionId":"s","ownerPid":1,"ownerStartTime":2,"ownerGeneration":3,)"
                     R"("expectedHelperBootEpoch":4})");
  ASSERT_TRUE(result.complete) << result.error;
  EXPECT_EQ(result.body, "owner-start 2 from 2130706433->2130706433:" + std::to_string(port_));
}

TEST_F(HttpServerTest, PingCarriesBothHeadersAndLogsJoinTheRing) {
  Http1Client client(port_);
  HttpResult ping = client.request("GET", "/ping");
  EXPECT_EQ(ping.body, kDigest);
  EXPECT_EQ(ping.header("x-kestrix-helper-owner-protocol"), "1");
  EXPECT_EQ(ping.header("x-kestrix-helper-boot-epoch"), std::to_string(kEpoch));

  HttpResult logs = client.request("GET", "/logs");
  EXPECT_EQ(logs.status, 200u);
  EXPECT_EQ(logs.body, "A\n\nB\n\nC\n");
  EXPECT_EQ(logs.header("content-type"), "text/plain");
}

TEST_F(HttpServerTest, HeadGetsTheRefusalWithoutABodyAndTheConnectionGoesOn) {
  Http1Client client(port_);
  HttpResult head = client.request("HEAD", "/ping");
  EXPECT_EQ(head.status, 405u);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(client.request("GET", "/ping").body, kDigest);
}

TEST_F(HttpServerTest, BodiesUpToTheCapAreReadAndLargerOnesRefusedWithoutWaitingForThem) {
  auto padded = [](std::size_t size) {
    std::string body = R"({"path":"p","arg":"a"})";
    body.resize(size, ' ');
    return body;
  };
  Http1Client client(port_);
  EXPECT_EQ(client.request("POST", "/start", {}, padded(65536)).status, 200u);
  HttpResult over = client.request("POST", "/start", {}, padded(65537));
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body, "Request body too large: the limit is 65536 bytes");
  EXPECT_EQ(over.header("connection"), "close");

  // Announced as 1 MiB, only a little sent: the answer does not wait for the rest.
  Http1Client announced(port_);
  ASSERT_TRUE(announced.send_raw("POST /start HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n{\"path\""));
  HttpResult early = announced.read_response();
  ASSERT_TRUE(early.complete) << early.error;
  EXPECT_EQ(early.status, 413u);
  EXPECT_TRUE(announced.closed_by_server());

  // Chunked, never finished, past the cap.
  Http1Client chunked(port_);
  std::string chunk(16384, ' ');
  std::string request = "POST /start HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 5; ++i) request += "4000\r\n" + chunk + "\r\n";
  ASSERT_TRUE(chunked.send_raw(request));
  HttpResult refused = chunked.read_response();
  EXPECT_EQ(refused.status, 413u);
}

TEST_F(HttpServerTest, MalformedRequestGetsTheStacks400AndTheListenerGoesOn) {
  Http1Client broken(port_);
  ASSERT_TRUE(broken.send_raw("GET /ping HTTP/1.1\r\nHost x\r\n\r\n"));
  HttpResult refused = broken.read_response();
  ASSERT_TRUE(refused.complete) << refused.error;
  EXPECT_EQ(refused.status, 400u);
  EXPECT_TRUE(broken.closed_by_server());

  Http1Client chunk_error(port_);
  ASSERT_TRUE(chunk_error.send_raw("POST /start HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"));
  HttpResult read_error = chunk_error.read_response();
  EXPECT_EQ(read_error.status, 400u);
  EXPECT_THAT(read_error.body, StartsWith("Request body read error: "));

  EXPECT_EQ(Http1Client(port_).request("GET", "/ping").status, 200u);
}

TEST_F(HttpServerTest, AnswersExpectContinueBeforeTheBody) {
  Http1Client client(port_);
  const std::string body = R"({"path":"p","arg":"a"})";
  ASSERT_TRUE(client.send_raw("POST /start HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(client.read_response().status, 100u);
  ASSERT_TRUE(client.send_raw(body));
  HttpResult result = client.read_response();
  EXPECT_EQ(result.status, 200u);
  EXPECT_EQ(result.body, "start p a");
}

TEST_F(HttpServerTest, ListensOnlyOn127001) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a second loopback address routed to the same host";
#else
  EXPECT_FALSE(Http1Client(port_, "127.0.0.2").connected());
#endif
  EXPECT_TRUE(Http1Client(port_, "127.0.0.1").connected());
}

TEST_F(HttpServerTest, BindReportsATakenPort) {
  auto second = HttpServer::bind(*runtime_, port_, std::make_shared<const api::Router>(api::Routes{}));
  ASSERT_FALSE(second);
#ifdef _WIN32
  EXPECT_THAT(second.error(), HasSubstr("(os error 10048)"));
#else
  EXPECT_THAT(second.error(), HasSubstr("(os error 98)"));
#endif
}

TEST_F(HttpServerTest, Http2WithPriorKnowledgeOnTheSamePort) {
  Http2Client client(port_);
  ASSERT_TRUE(client.connected());
  const std::int32_t ping = client.submit("GET", "/ping");
  const std::int32_t start =
      client.submit("POST", "/start", {{"content-type", "application/json"}}, R"({"path":"p","arg":"a"})");
  const std::int32_t refused = client.submit("GET", "/Ping");
  const std::int32_t media = client.submit("POST", "/start", {{"content-type", "text/plain"}}, "{}");

  HttpResult ping_result = client.wait(ping);
  ASSERT_TRUE(ping_result.complete) << ping_result.error;
  EXPECT_EQ(ping_result.status, 200u);
  EXPECT_EQ(ping_result.body, kDigest);
  EXPECT_EQ(ping_result.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(ping_result.header("x-kestrix-helper-owner-protocol"), "1");
  EXPECT_EQ(ping_result.header("x-kestrix-helper-boot-epoch"), std::to_string(kEpoch));
  EXPECT_EQ(client.wait(start).body, "start p a");
  EXPECT_EQ(client.wait(refused).status, 405u);
  EXPECT_EQ(client.wait(media).status, 415u);

  HttpResult over = client.wait(client.submit("POST", "/start", {}, std::string(70000, ' ')));
  EXPECT_EQ(over.status, 413u);
  // The connection survives the early answer.
  EXPECT_EQ(client.wait(client.submit("GET", "/ping")).status, 200u);
}

TEST_F(HttpServerTest, StopClosesIdleConnectionsAtOnce) {
  Http1Client keep_alive(port_);
  ASSERT_EQ(keep_alive.request("GET", "/ping").status, 200u);
  Http2Client h2(port_);
  ASSERT_EQ(h2.wait(h2.submit("GET", "/ping")).status, 200u);
  Http1Client silent(port_);
  ASSERT_TRUE(silent.connected());

  stop();
  EXPECT_TRUE(keep_alive.closed_by_server());
  EXPECT_EQ(h2.wait_for_goaway(), 1);
  EXPECT_TRUE(h2.closed_by_server());
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(drained(30s));
  EXPECT_FALSE(Http1Client(port_).connected()) << "the listener is closed";
}

TEST_F(HttpServerTest, StopLetsARequestInFlightFinishFirst) {
  Http1Client client(port_);
  ASSERT_TRUE(client.send_raw("POST /stop HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(gate_.wait_entered());
  stop();
  EXPECT_FALSE(drained(200ms)) << "drained while a request was in flight";
  gate_.release();
  HttpResult result = client.read_response();
  ASSERT_TRUE(result.complete) << result.error;
  EXPECT_EQ(result.status, 200u);
  EXPECT_EQ(result.header("connection"), "close");
  EXPECT_TRUE(drained(30s));
}

TEST_F(HttpServerTest, Http2StreamInFlightFinishesAfterGoaway) {
  Http2Client client(port_);
  const std::int32_t stream = client.submit("POST", "/stop");
  ASSERT_TRUE(gate_.wait_entered());
  stop();
  EXPECT_EQ(client.wait_for_goaway(), stream);
  EXPECT_FALSE(drained(200ms)) << "drained while a stream was open";
  gate_.release();
  HttpResult result = client.wait(stream);
  ASSERT_TRUE(result.complete) << result.error;
  EXPECT_EQ(result.status, 200u);
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_TRUE(drained(30s));
}

}  // namespace
}  // namespace helper::http
