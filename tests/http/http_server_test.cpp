// The listener on an ephemeral loopback port, with test handlers behind the
// route table, driven over real connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http_test_client.h"
#include "server_fixture.h"

namespace helper::http {
namespace {

using ::testing::HasSubstr;
using testing::Headers;
using testing::Http1Client;
using testing::http2_unfinished_header;
using testing::Http2Client;
using testing::HttpResult;
using ::testing::StartsWith;

// All cases run in order on one HTTP/1.1 connection, so each answer, refusals included, must leave
// the connection usable for the next; the final ping checks that.
TEST_F(HttpServerTest, RoutesAndRefusesOverOneKeepAliveConnection) {
  // A body without a Content-Type is accepted and text/plain is 415. application/json with a
  // charset parameter also passes, and a JSON array fills the fields in order.
  const std::string start = R"({"path":"p","arg":"a"})";
  // Ends just before ownerStartTime's value, so each case adds the number and the closing brace.
  // 18446744073709551615 is the largest 64-bit unsigned value; one past it, -1 and 1.5 must be
  // refused with the field named.
  const std::string owner_prefix = R"({"path":"p","arg":"a","sessionId":"s","ownerPid":1,"ownerGeneration":1,)"
                                   R"("expectedHelperBootEpoch":1,"ownerStartTime":)";
  // The expectations show the routing: /ping matches by prefix ("/ping/extra", "/ping/"), matching
  // is case-sensitive ("/Ping"), and an unknown path answers 405 just like a wrong method.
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
    // Successes and refusals carry the same content type.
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
  // The expected body shows the ring's entries separated by blank lines, each ending in a newline.
  // Unlike the other routes, this content type has no charset.
  EXPECT_EQ(logs.body, "A\n\nB\n\nC\n");
  EXPECT_EQ(logs.header("content-type"), "text/plain");
}

// HEAD is not routed, so it gets the 405 but without a body; the GET that follows proves the
// response framing left the connection in step.
TEST_F(HttpServerTest, HeadGetsTheRefusalWithoutABodyAndTheConnectionGoesOn) {
  Http1Client client(port_);
  HttpResult head = client.request("HEAD", "/ping");
  EXPECT_EQ(head.status, 405u);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(client.request("GET", "/ping").body, kDigest);
}

// The cap is 65536 bytes. Padding with spaces keeps the JSON valid, so exactly 65536 bytes is
// accepted, while one byte more gets 413 and closes the connection.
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
  ASSERT_TRUE(
      announced.send_raw("POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n{\"path\""));
  // The 413 comes from the announced Content-Length alone, after only a few body bytes were sent.
  HttpResult early = announced.read_response();
  ASSERT_TRUE(early.complete) << early.error;
  EXPECT_EQ(early.status, 413u);
  EXPECT_TRUE(announced.closed_by_server());

  // Chunked, never finished, past the cap.
  Http1Client chunked(port_);
  std::string chunk(16384, ' ');
  std::string request = "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Five 0x4000-byte chunks make 81920 bytes, past 65536, with no final zero-size chunk, so the
  // refusal comes from the running total.
  for (int i = 0; i < 5; ++i) request += "4000\r\n" + chunk + "\r\n";
  ASSERT_TRUE(chunked.send_raw(request));
  HttpResult refused = chunked.read_response();
  EXPECT_EQ(refused.status, 413u);
}

// The first header line has no colon, so the HTTP stack itself answers 400 and closes. A bad chunk
// size is caught by the body reader instead, and its message says so.
TEST_F(HttpServerTest, MalformedRequestGetsTheStacks400AndTheListenerGoesOn) {
  Http1Client broken(port_);
  ASSERT_TRUE(broken.send_raw("GET /ping HTTP/1.1\r\nHost x\r\n\r\n"));
  HttpResult refused = broken.read_response();
  ASSERT_TRUE(refused.complete) << refused.error;
  EXPECT_EQ(refused.status, 400u);
  EXPECT_TRUE(broken.closed_by_server());

  Http1Client chunk_error(port_);
  ASSERT_TRUE(
      chunk_error.send_raw("POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"));
  HttpResult read_error = chunk_error.read_response();
  EXPECT_EQ(read_error.status, 400u);
  EXPECT_THAT(read_error.body, StartsWith("Request body read error: "));

  EXPECT_EQ(Http1Client(port_).request("GET", "/ping").status, 200u);
}

TEST_F(HttpServerTest, AnswersExpectContinueBeforeTheBody) {
  Http1Client client(port_);
  const std::string body = R"({"path":"p","arg":"a"})";
  ASSERT_TRUE(client.send_raw("POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n"));
  // The 100 is read as its own response before any body byte is sent, so the server must send it
  // on the header alone.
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
  // Binds the port the fixture already listens on. The error must carry the platform's
  // address-in-use code: 10048 from Winsock, or 98 (EADDRINUSE) on Linux.
  auto second = HttpServer::bind(*runtime_, port_, std::make_shared<const api::Router>(api::Routes{}));
  ASSERT_FALSE(second);
#ifdef _WIN32
  EXPECT_THAT(second.error(), HasSubstr("(os error 10048)"));
#else
  EXPECT_THAT(second.error(), HasSubstr("(os error 98)"));
#endif
}

// The client opens with the HTTP/2 preface on the port that also serves HTTP/1.1. Four streams are
// submitted before any is awaited, so they are in flight on one connection together.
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

  // 70000 bytes is over the 65536 cap; only this stream is answered 413.
  HttpResult over = client.wait(client.submit("POST", "/start", {}, std::string(70000, ' ')));
  EXPECT_EQ(over.status, 413u);
  // The connection survives the early answer.
  EXPECT_EQ(client.wait(client.submit("GET", "/ping")).status, 200u);
}

// stop() must close every idle connection at once: a keep-alive, an HTTP/2 connection after a
// GOAWAY naming stream 1, and one that never sent anything. drained() then confirms that all of
// them ended.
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
  ASSERT_TRUE(client.send_raw("POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(gate_.wait_entered());
  stop();
  // The held request must keep the drain from finishing; 200 ms only shows it has not finished
  // yet.
  EXPECT_FALSE(drained(200ms)) << "drained while a request was in flight";
  gate_.release();
  HttpResult result = client.read_response();
  ASSERT_TRUE(result.complete) << result.error;
  EXPECT_EQ(result.status, 200u);
  // A response sent during the drain carries Connection: close.
  EXPECT_EQ(result.header("connection"), "close");
  EXPECT_TRUE(drained(30s));
}

TEST_F(HttpServerTest, Http2StreamInFlightFinishesAfterGoaway) {
  Http2Client client(port_);
  const std::int32_t stream = client.submit("POST", "/stop");
  ASSERT_TRUE(gate_.wait_entered());
  stop();
  // The GOAWAY's last stream id is the in-flight stream, so the client knows that stream will
  // still be answered.
  EXPECT_EQ(client.wait_for_goaway(), stream);
  EXPECT_FALSE(drained(200ms)) << "drained while a stream was open";
  gate_.release();
  HttpResult result = client.wait(stream);
  ASSERT_TRUE(result.complete) << result.error;
  EXPECT_EQ(result.status, 200u);
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_TRUE(drained(30s));
}

// Each route answers without waiting for a body that never fully arrives: GET /ping, POST /stop
// (which ignores its body), and the 405 for POST /ping.
TEST_F(HttpServerTest, RoutesThatIgnoreTheBodyAnswerOneThatNeverComes) {
  // Released up front so the /stop handlers return at once.
  gate_.release();
  for (const char* request : {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n",
                              "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{",
                              "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n"}) {
    Http1Client client(port_);
    ASSERT_TRUE(client.send_raw(request));
    HttpResult result = client.read_response();
    ASSERT_TRUE(result.complete) << request << result.error;
    EXPECT_NE(result.status, 0u) << request;
    // The rest of the body would be read as the next request: the connection ends.
    EXPECT_EQ(result.header("connection"), "close") << request;
    EXPECT_TRUE(client.closed_by_server()) << request;
  }
  // A body that arrived whole with the header is skipped and the connection goes on.
  Http1Client whole(port_);
  ASSERT_TRUE(whole.send_raw("POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}"));
  EXPECT_EQ(whole.read_response().status, 200u);
  EXPECT_EQ(whole.request("GET", "/ping").body, kDigest);

  Http2Client h2(port_);
  // On HTTP/2 an unfinished request body affects only its own stream, so each one is answered and
  // the connection goes on.
  EXPECT_EQ(h2.wait(h2.submit_unfinished("GET", "/ping")).status, 200u);
  EXPECT_EQ(h2.wait(h2.submit_unfinished("POST", "/stop")).status, 200u);
  EXPECT_EQ(h2.wait(h2.submit_unfinished("GET", "/start")).status, 405u);
  EXPECT_EQ(h2.wait(h2.submit("GET", "/ping")).status, 200u);
}

TEST_F(HttpServerTest, StopClosesConnectionsWhoseRequestStalls) {
  Http1Client partial_header(port_);
  ASSERT_TRUE(partial_header.send_raw("GET /ping HTTP/1.1\r\nHo"));
  Http1Client stalled_body(port_);
  ASSERT_TRUE(stalled_body.send_raw("POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"pa"));
  Http2Client h2_body(port_);
  h2_body.submit_unfinished("POST", "/start");
  Http1Client h2_header(port_);
  ASSERT_TRUE(h2_header.send_raw(http2_unfinished_header()));
  // Both reach the server before the drain.
  ASSERT_EQ(Http1Client(port_).request("GET", "/ping").status, 200u);

  // The product's timeouts are 10 s: closing well before them is the drain's doing.
  const auto begun = std::chrono::steady_clock::now();
  stop();
  EXPECT_TRUE(drained(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
  EXPECT_TRUE(partial_header.closed_by_server());
  EXPECT_TRUE(stalled_body.closed_by_server());
  EXPECT_TRUE(h2_body.closed_by_server());
  EXPECT_TRUE(h2_header.closed_by_server());
}

// After the 413 for an announced 1 MiB body, the server lingers reading what the client sends, for
// about 1 s at most. The spaces keep those reads busy, and the silence after them must still end
// in a close.
TEST_F(HttpServerTest, LingerEndsAtItsBoundForAClientThatGoesSilent) {
  Http1Client client(port_);
  ASSERT_TRUE(client.send_raw("POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n"));
  ASSERT_EQ(client.read_response().status, 413u);
  // Keep the linger's reads busy until just before its 1 s bound, then say nothing.
  const auto begun = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begun < 950ms) {
    // A failed send means the server has already closed, so the loop stops early.
    if (!client.send_raw(std::string(512, ' '))) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(client.closed_by_server(5s));
  stop();
  EXPECT_TRUE(drained(5s));
}

// Each case is sent as POST /stop over both HTTP/1.1 and HTTP/2. Refused requests get 403 before
// routing, so only the five passing cases reach the handler, twice each.
TEST_F(HttpServerTest, RequestsAWebPageCanMakeAreRefusedBeforeRouting) {
  const std::string port = std::to_string(port_);
  struct Case {
    Headers headers;  // for HTTP/2, "host" names :authority unless "Host" is given as well
    bool refused;
  } cases[] = {
      {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://evil.example"}}, true},
      {{{"Host", "127.0.0.1:" + port}, {"Origin", "null"}}, true},
      {{{"Host", "127.0.0.1:" + port}, {"Sec-Fetch-Site", "cross-site"}}, true},
      {{{"Host", "127.0.0.1:" + port}, {"Sec-Fetch-Mode", "no-cors"}}, true},
      {{{"Host", "127.0.0.1:" + port}, {"sec-fetch-dest", "empty"}}, true},
      {{{"Host", "evil.example:" + port}}, true},
      {{{"Host", "127.0.0.1:1"}}, true},
      {{{"Host", "localhost.:" + port}}, true},
      {{{"Host", "127.0.0.1:" + port}}, false},
      {{{"Host", "localhost:" + port}}, false},
      {{{"Host", "LOCALHOST:" + port}}, false},
      {{{"Host", "127.0.0.1"}}, false},
      {{{"Host", "localhost"}}, false},
  };
  gate_.release();
  for (const Case& c : cases) {
    // The first header is always Host, and at most one other follows. On HTTP/1.1 it is sent as a
    // raw line; on HTTP/2 it is sent as a header, with the host given as :authority.
    const std::string host = c.headers.front().second;
    Headers rest(c.headers.begin() + 1, c.headers.end());
    Http1Client h1(port_);
    ASSERT_TRUE(h1.send_raw("POST /stop HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n" +
                            (rest.empty() ? "" : rest.front().first + ": " + rest.front().second + "\r\n") + "\r\n"));
    Http2Client h2(port_);
    Headers h2_headers = rest;
    h2_headers.emplace_back(":authority", host);
    for (const HttpResult& result : {h1.read_response(), h2.wait(h2.submit("POST", "/stop", h2_headers))}) {
      ASSERT_TRUE(result.complete) << host << " " << result.error;
      EXPECT_EQ(result.status, c.refused ? 403u : 200u) << host;
      EXPECT_EQ(result.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // Refused stops never reached the handler: two per passing case only.
  EXPECT_EQ(stops_.load(), 2 * 5);

  // HTTP/1.0 without a host passes (nghttp2 itself refuses an HTTP/2 request
  // with neither); on HTTP/2 :authority wins over Host.
  Http1Client old(port_);
  ASSERT_TRUE(old.send_raw("GET /ping HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(old.read_response().status, 200u);
  Http2Client h2(port_);
  EXPECT_EQ(h2.wait(h2.submit("GET", "/ping", {{":authority", ""}, {"host", "evil.example"}})).status, 403u);
  EXPECT_EQ(h2.wait(h2.submit("GET", "/ping", {{"host", "evil.example"}})).status, 200u);

  // One line per refusal, values capped.
  Http1Client long_host(port_);
  // A 500-byte Host is written to the log cut to its first 64 bytes.
  EXPECT_EQ(long_host.request("GET", "/ping", {{"Host", std::string(500, 'h')}}).status, 403u);
  const std::vector<std::string> lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[helper] refused GET /ping: foreign host " + std::string(64, 'h'));
  EXPECT_THAT(lines.front(), StartsWith("[helper] refused POST /stop: browser header origin"));
}

TEST_F(HttpServerTest, Http2HeadersAreBoundedPerStream) {
  Http2Client client(port_);
  // HPACK sends a repeated value as a one-byte index; decoded it is 30 KB.
  Headers repeated(10, {"x-pad", std::string(3000, 'x')});
  HttpResult refused = client.wait(client.submit("GET", "/ping", repeated));
  EXPECT_FALSE(refused.complete);
  EXPECT_THAT(refused.error, HasSubstr("stream closed with error"));
  // The refusal resets only that stream: two such values, about 6 KB, then pass on the same
  // connection.
  EXPECT_EQ(client.wait(client.submit("GET", "/ping", Headers(2, {"x-pad", std::string(3000, 'x')}))).status, 200u);
}

// No 100 Continue is sent when the request is refused anyway (405 for POST /ping, 415 for
// text/plain), and none on HTTP/1.0, where the body follows a 300 ms pause with no interim
// response.
TEST_F(HttpServerTest, ContinueOnlyForAnHttp11RouteThatReadsTheBody) {
  for (const char* request :
       {"POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
        "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
        "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"}) {
    Http1Client client(port_);
    ASSERT_TRUE(client.send_raw(request));
    HttpResult result = client.read_response();
    EXPECT_TRUE(result.status == 405u || result.status == 415u) << request << result.status;
  }
  const std::string body = R"({"path":"p","arg":"a"})";
  Http1Client old(port_);
  ASSERT_TRUE(old.send_raw(
      "POST /start HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_FALSE(old.read_response(300ms).complete) << "no 100 Continue on HTTP/1.0";
  ASSERT_TRUE(old.send_raw(body));
  EXPECT_EQ(old.read_response().status, 200u);
}

}  // namespace
}  // namespace helper::http
