/*
 * Tests the plain handlers. The logs handler joins ring entries, ping answers the digest with
 * protocol and epoch headers read once, and json_reply serialises compact, key-sorted JSON or
 * fails with 500. call runs a handler and returns the reply it produced.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/json_reply.h"
#include "api/logs_handler.h"
#include "api/ping_handler.h"

namespace helper::api {
namespace {

// Assumes the handler responds before returning; otherwise the default Reply is returned.
Reply call(const PlainHandler& handler) {
  Reply result;
  handler(Respond([&](Reply reply) { result = std::move(reply); }));
  return result;
}

TEST(LogsHandler, JoinsEntriesWithOneBlankLineBetween) {
  log::LogRing ring;
  // An empty ring gives an empty body, and a single entry gets just one trailing line feed.
  EXPECT_EQ(call(make_logs_handler(ring)).body, "");
  ring.push("A");
  EXPECT_EQ(call(make_logs_handler(ring)).body, "A\n");
  ring.push("B");
  ring.push("C");
  Reply reply = call(make_logs_handler(ring));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "A\n\nB\n\nC\n");
  EXPECT_EQ(reply.header("content-type"), "text/plain");
}

TEST(PingHandler, AnswersTheDigestWithBothHeaders) {
  const std::string digest(64, 'a');
  int epoch_reads = 0;
  // The reader is counted to show that each ping call reads the epoch exactly once.
  PlainHandler ping = make_ping_handler(digest, [&] {
    ++epoch_reads;
    return std::uint64_t{9223372036854775804u};
  });
  Reply reply = call(ping);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, digest);
  EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.header("x-kestrix-helper-owner-protocol"), "1");
  EXPECT_EQ(reply.header("x-kestrix-helper-boot-epoch"), "9223372036854775804");
  EXPECT_EQ(epoch_reads, 1);
}

TEST(JsonReply, WritesCompactSortedJsonOr500) {
  // The unsigned 64-bit maximum is written exactly, and keys come out sorted whatever their
  // insertion order.
  Reply reply = json_reply({{"status", "busy"}, {"helperBootEpoch", 18446744073709551615u}, {"a", nullptr}});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"a":null,"helperBootEpoch":18446744073709551615,"status":"busy"})");
  EXPECT_EQ(reply.header("content-type"), "application/json");

  // Invalid UTF-8 makes nlohmann's dump throw, which json_reply turns into a 500 with an empty
  // body.
  Reply broken = json_reply({{"path", "\xff\xfe"}});
  EXPECT_EQ(broken.status, 500u);
  EXPECT_EQ(broken.body, "");
}

}  // namespace
}  // namespace helper::api
