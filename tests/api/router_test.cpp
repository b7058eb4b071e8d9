/*
 * Tests how the Router dispatches one Request to the handler chosen from a Routes table, and how
 * each Respond callback delivers exactly one Reply. The fixture fills every route with a handler
 * that answers with its own name. `send` builds a fresh Router from a copy of a table, dispatches
 * one request and collects every reply. The cases fix the order in which rejections rank: 405
 * before 404, then 415 for the content type, then 400 or 413 for the body. They also check that a
 * body is read only when a route needs it, that a throwing or silent handler gives 500, and that
 * only the first reply of a Respond counts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/router.h"

namespace helper::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every route of the table, each answering with its own name.
class RouterTest : public ::testing::Test {
 protected:
  // The start handler records its parsed params in started_, so a test can tell whether the
  // handler ran. The owner routes ignore both their params and their optional peer.
  RouterTest() {
    routes_.ping = plain("ping");
    // The handler captures `this`, so it must not outlive the fixture. It does not, because each
    // Router in these tests is a temporary that lives only inside one test call.
    routes_.start = [this](StartParams params, Respond respond) {
      started_ = params;
      respond(text_reply("start"));
    };
    routes_.stop = plain("stop");
    routes_.logs = plain("logs");
    routes_.pipe_probe = plain("pipe-probe");
    routes_.owner_start = [](OwnerStartParams, std::optional<TcpPeer>, Respond respond) {
      respond(text_reply("owner-start"));
    };
    routes_.owner_stop = [](OwnerStopParams, std::optional<TcpPeer>, Respond respond) {
      respond(text_reply("owner-stop"));
    };
  }

  // The name is captured by value, so each handler keeps its own copy of the string after `plain`
  // returns.
  static PlainHandler plain(std::string name) {
    return [name](Respond respond) { respond(text_reply(name)); };
  }

  Reply send(Routes routes, std::string method, std::string target,
             std::optional<std::string> content_type = std::nullopt, RequestBody body = {}) {
    std::vector<Reply> replies;
    Router(std::move(routes))
        .dispatch(Request{std::move(method), std::move(target), std::move(content_type), std::move(body), nullptr,
                          std::nullopt},
                  Respond([&](Reply reply) { replies.push_back(std::move(reply)); }));
    EXPECT_EQ(replies.size(), 1u) << "exactly one reply";
    // The empty-vector case returns a default Reply, so a failed count does not also read past the
    // end of the vector.
    return replies.empty() ? Reply{} : replies.front();
  }

  // Wraps the text as an already Complete body with no error text. It dispatches against the
  // fixture's full table, copied into the Router, so started_ is still set through the captured
  // `this`.
  Reply send(std::string method, std::string target, std::optional<std::string> content_type = std::nullopt,
             std::string body = {}) {
    return send(routes_, std::move(method), std::move(target), std::move(content_type),
                RequestBody{RequestBody::State::Complete, std::move(body), {}});
  }

  Routes routes_;
  std::optional<StartParams> started_;
};

// One row per request: the method, the target, and the status and body that are expected back.
struct Case {
  const char* method;
  const char* target;
  unsigned status;
  const char* body;
};

// Routes are matched on the method first, then on the first path segment alone. The rest of the
// path, a query string and an absolute-form origin are all ignored. Matching is exact text, so
// "/Ping", the percent-encoded "/p%69ng" and the empty first segment of "//ping" match no route.
TEST_F(RouterTest, MatchesMethodThenFirstSegmentAndRanksRejections) {
  const char* valid_start = R"({"path":"p","arg":"a"})";
  const Case cases[] = {
      {"GET", "/ping", 200, "ping"},
      {"GET", "/ping/extra", 200, "ping"},
      {"GET", "/ping/", 200, "ping"},
      {"GET", "/ping?now=1", 200, "ping"},
      {"GET", "http://127.0.0.1:47992/ping", 200, "ping"},
      {"GET", "/logs", 200, "logs"},
      {"GET", "/pipe-probe", 200, "pipe-probe"},
      {"POST", "/stop", 200, "stop"},
      {"POST", "/stop/now", 200, "stop"},
      // Wrong method, and every unknown path: some route of the other method
      // refuses on the method, which outranks the not-found.
      {"POST", "/ping", 405, "HTTP method not allowed"},
      {"GET", "/start", 405, "HTTP method not allowed"},
      {"GET", "/stop", 405, "HTTP method not allowed"},
      {"POST", "/logs", 405, "HTTP method not allowed"},
      {"GET", "/owner-start", 405, "HTTP method not allowed"},
      {"HEAD", "/ping", 405, "HTTP method not allowed"},
      {"GET", "/nothing-here", 405, "HTTP method not allowed"},
      {"GET", "/Ping", 405, "HTTP method not allowed"},
      {"GET", "/p%69ng", 405, "HTTP method not allowed"},
      {"GET", "/", 405, "HTTP method not allowed"},
      {"GET", "//ping", 405, "HTTP method not allowed"},
      {"DELETE", "/ping", 405, "HTTP method not allowed"},
  };
  // Each case sends an empty Complete body. Both handler replies and refusals carry the same
  // plain-text content type.
  for (const Case& c : cases) {
    Reply reply = send(c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << c.method << " " << c.target;
  }
  // The body-taking routes need valid bodies. /start takes a JSON object with path and arg; the
  // owner routes take JSON arrays without any content type. owner-start also ignores the extra
  // "/x" segment.
  EXPECT_EQ(send("POST", "/start", "application/json", valid_start).body, "start");
  EXPECT_EQ(send("POST", "/owner-start/x", std::nullopt, R"(["p","a","s",1,1,1,1])").body, "owner-start");
  EXPECT_EQ(send("POST", "/owner-stop", std::nullopt, R"(["s",1,1,1,1])").body, "owner-stop");
}

// With only GET routes filled, no route refuses on the method, so an unknown GET path falls
// through to 404 with an empty body.
TEST_F(RouterTest, NotFoundOnlyWhenNothingElseRefused) {
  Routes only_get;
  only_get.ping = plain("ping");
  only_get.logs = plain("logs");
  Reply reply = send(only_get, "GET", "/nothing-here");
  EXPECT_EQ(reply.status, 404u);
  EXPECT_EQ(reply.body, "");
}

// A route whose handler is left empty is not served. POST /start then meets only ping, whose
// method differs, so the reply is 405.
TEST_F(RouterTest, ARouteWithoutHandlerIsNotServed) {
  Routes only_ping;
  only_ping.ping = plain("ping");
  Reply reply = send(only_ping, "POST", "/start", "application/json", RequestBody{{}, R"({"path":"p","arg":"a"})", {}});
  EXPECT_EQ(reply.status, 405u);
  EXPECT_EQ(reply.body, "HTTP method not allowed");
}

// The media type application/json is compared case-insensitively, with spaces around ';' and
// parameters allowed. Another type, a suffix, a ';' with no parameter after it, a combined header
// value, or an empty value each give 415.
TEST_F(RouterTest, JsonBodiesNeedAJsonContentTypeOrNone) {
  const std::string body = R"({"path":"p","arg":"a"})";
  struct TypeCase {
    std::optional<std::string> content_type;
    unsigned status;
  } cases[] = {
      {std::nullopt, 200},
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
      {"Application/JSON ; charset=\"utf-8\"", 200},
      {"text/plain", 415},
      {"application/jsonx", 415},
      {"application/vnd.api+json", 415},
      {"application/json;", 415},
      {"application/json, text/plain", 415},  // two Content-Type headers
      {"", 415},
      {"json", 415},
  };
  for (const TypeCase& c : cases) {
    Reply reply = send("POST", "/start", c.content_type, body);
    EXPECT_EQ(reply.status, c.status) << (c.content_type ? *c.content_type : "(none)");
    if (c.status == 415) {
      EXPECT_EQ(reply.body, "The request's content-type is not supported");
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // Every case that passes sends the same body, so started_ holds {"p","a"} from whichever
  // accepted case ran last.
  ASSERT_TRUE(started_);
  EXPECT_EQ(*started_, (StartParams{"p", "a"}));
}

// A body that does not parse gives 400, with the deserialize prefix and the missing field in
// backticks. A failed read gives 400, with the reader's text appended. A TooLarge body gives 413
// and states the 65536-byte limit.
TEST_F(RouterTest, BodyRejectionsCarryTheirPrefix) {
  Reply missing = send("POST", "/start", std::nullopt, R"({"path":"p"})");
  EXPECT_EQ(missing.status, 400u);
  EXPECT_THAT(missing.body, StartsWith("Request body deserialize error: "));
  EXPECT_THAT(missing.body, HasSubstr("`arg`"));
  // Deserializing happens before the handler, so a bad body leaves started_ empty.
  EXPECT_FALSE(started_) << "the handler must not run";

  Reply failed = send(routes_, "POST", "/start", std::nullopt,
                      RequestBody{RequestBody::State::Failed, {}, "connection reset by peer"});
  EXPECT_EQ(failed.status, 400u);
  EXPECT_EQ(failed.body, "Request body read error: connection reset by peer");

  Reply too_large =
      send(routes_, "POST", "/owner-stop", std::nullopt, RequestBody{RequestBody::State::TooLarge, {}, {}});
  EXPECT_EQ(too_large.status, 413u);
  EXPECT_EQ(too_large.body, "Request body too large: the limit is 65536 bytes");

  // Routes that ignore their body ignore its problems too.
  Reply stop = send(routes_, "POST", "/stop", "text/plain", RequestBody{RequestBody::State::TooLarge, {}, {}});
  // /stop takes no body, so neither its text/plain type nor its TooLarge body is looked at.
  EXPECT_EQ(stop.body, "stop");
}

// A body that is read only when a route asks for it: the reader counts the
// asks and hands over `body` later, as the HTTP layer does.
TEST_F(RouterTest, OnlyARouteThatUsesTheBodyReadsIt) {
  // `reads` says whether the router should ask for the body. `reply_start` is the expected prefix
  // of the reply body.
  struct Case {
    const char* method;
    const char* target;
    std::optional<std::string> content_type;
    RequestBody body;
    bool reads;
    unsigned status;
    const char* reply_start;
  } cases[] = {
      {"POST",
       "/start",
       std::nullopt,
       {RequestBody::State::Complete, R"({"path":"p","arg":"a"})", {}},
       true,
       200,
       "start"},
      {"POST",
       "/start",
       "application/json",
       {RequestBody::State::TooLarge, {}, {}},
       true,
       413,
       "Request body too large"},
      {"POST",
       "/owner-stop",
       std::nullopt,
       {RequestBody::State::Failed, {}, "reset"},
       true,
       400,
       "Request body read error: reset"},
      {"POST",
       "/owner-start",
       std::nullopt,
       {RequestBody::State::Complete, "{", {}},
       true,
       400,
       "Request body deserialize error: "},
      {"POST", "/start", "text/plain", {}, false, 415, "The request's content-type"},
      {"GET", "/start", std::nullopt, {}, false, 405, "HTTP method not allowed"},
      {"GET", "/ping", std::nullopt, {}, false, 200, "ping"},
      {"POST", "/stop", std::nullopt, {}, false, 200, "stop"},
  };
  // Each request carries no body of its own, only a reader that counts its calls and stores the
  // callback. The router must ask only after the method, the route and the content type all pass,
  // and must then wait for the body.
  for (const Case& c : cases) {
    int asks = 0;
    std::function<void(RequestBody)> deliver;
    Request request{c.method, c.target, c.content_type, {}, {}, std::nullopt};
    request.read_body = [&](std::function<void(RequestBody)> give) {
      ++asks;
      deliver = std::move(give);
    };
    std::vector<Reply> replies;
    Router(routes_).dispatch(request, Respond([&](Reply reply) { replies.push_back(std::move(reply)); }));
    EXPECT_EQ(asks, c.reads ? 1 : 0) << c.method << " " << c.target;
    // A stored callback means the body was requested, so no reply may exist yet. `std::exchange`
    // takes the callback out and empties `deliver` before calling it with the case's body.
    if (deliver) {
      EXPECT_TRUE(replies.empty()) << "answered before the body came";
      std::exchange(deliver, nullptr)(c.body);
    }
    // Whether after delivery, or at once for requests that never read a body, there must be
    // exactly one reply.
    ASSERT_EQ(replies.size(), 1u) << c.method << " " << c.target;
    EXPECT_EQ(replies.front().status, c.status) << c.method << " " << c.target;
    EXPECT_THAT(replies.front().body, StartsWith(c.reply_start)) << c.method << " " << c.target;
  }
}

// A handler that throws, and one that drops its Respond without calling it, each still yield
// exactly one reply: 500 with an empty body.
TEST_F(RouterTest, AHandlerThatThrowsOrNeverAnswersGets500) {
  Routes routes;
  routes.ping = [](Respond) { throw std::runtime_error("boom"); };
  routes.logs = [](Respond) {};  // drops its responder
  for (const char* target : {"/ping", "/logs"}) {
    Reply reply = send(routes, "GET", target);
    EXPECT_EQ(reply.status, 500u) << target;
    EXPECT_EQ(reply.body, "") << target;
  }
}

// Copies of a Respond share one answered state. The copy's 201 is delivered, the original's 202 is
// ignored, and destroying both at the end of the scope adds no reply.
TEST(Respond, OnlyTheFirstReplyCounts) {
  std::vector<unsigned> statuses;
  {
    Respond respond([&](Reply reply) { statuses.push_back(reply.status); });
    Respond copy = respond;
    copy(Reply{201, {}, {}});
    respond(Reply{202, {}, {}});
  }
  EXPECT_EQ(statuses, std::vector<unsigned>{201});
}

}  // namespace
}  // namespace helper::api
