// The ownership marker becomes an observation only when it is a valid,
// recent schema-2 marker, and it is read without following links.
#include <gmock/gmock.h>

#include "watchdog/data_paths.h"
#include "watchdog/gui_lock.h"
#include "watchdog/marker.h"
#include "watchdog_fixture.h"

namespace helper::watchdog::testing {
namespace {

using ::testing::ElementsAre;

// Joins the required members, already valid, to the given ones with a comma, so the given text
// must not begin with a comma and must carry set_at for the marker to be recorded.
std::string marker_with(const std::string& members) {
  return R"({"schema_version":2,"host":"127.0.0.1","port":7890,"proxy_server":"127.0.0.1:7890",)" + members + "}";
}

class MarkerTest : public WatchdogTest {
 protected:
  // Removing the previous observation first makes the result depend on this content alone; the
  // return tells whether record_observation stored one.
  bool records(const std::string& content) {
    files.write(kMarkerPath, content);
    watchdog.observations.remove(kSid);
    record_observation(watchdog, kSid);
    return watchdog.observations.look_up(kSid).has_value();
  }
};

TEST_F(MarkerTest, OnlyAStrictRecentSchema2MarkerIsRecorded) {
  // A set_at a little before the fixture clock's time, so age plays no part except in the cases
  // that change set_at.
  const std::string fresh = R"("set_at":"2026-03-01T06:00:00Z")";
  // The cases give the parsing rules: whitespace around the object is allowed, but a byte order
  // mark or anything after the object is not; a duplicate key rejects the marker even inside a
  // nested unknown member, while unknown members of any shape are otherwise accepted; an unpaired
  // surrogate escape or a raw byte that is not valid UTF-8 rejects it too.
  const struct {
    std::string content;
    bool recorded;
  } cases[] = {
      {kValidMarker, true},
      {" \t\r\n" + std::string(kValidMarker) + "\n ", true},
      {"\xEF\xBB\xBF" + std::string(kValidMarker), false},
      {std::string(kValidMarker) + "x", false},
      {std::string(kValidMarker) + "{}", false},
      {marker_with(fresh + R"(,"pid":1,"pid":2)"), false},
      {marker_with(fresh + R"(,"extra":{"a":1,"a":2})"), false},
      {marker_with(fresh + R"(,"extra":[1.5,"x",{"b":null}])"), true},
      {marker_with(fresh + R"(,"pid":null)"), true},
      {marker_with(fresh + R"(,"pid":-7)"), true},
      {marker_with(fresh + R"(,"pid":9223372036854775807)"), true},
      {marker_with(fresh + R"(,"pid":9223372036854775808)"), false},
      {marker_with(fresh + R"(,"pid":-9223372036854775809)"), false},
      {marker_with(fresh + R"(,"pid":1e3)"), false},
      {marker_with(fresh + R"(,"pid":"1")"), false},
      {R"({"schema_version":2.0,"host":"127.0.0.1","port":7890,"proxy_server":"p",)" + fresh + "}", false},
      {R"({"schema_version":3,"host":"127.0.0.1","port":7890,"proxy_server":"p",)" + fresh + "}", false},
      {R"({"host":"127.0.0.1","port":7890,"proxy_server":"p",)" + fresh + "}", false},
      {R"({"schema_version":2,"host":"127.0.0.1","port":0,"proxy_server":"p",)" + fresh + "}", false},
      {R"({"schema_version":2,"host":"127.0.0.1","port":65536,"proxy_server":"p",)" + fresh + "}", false},
      {R"({"schema_version":2,"host":"127.0.0.1","port":65535,"proxy_server":"p",)" + fresh + "}", true},
      {R"({"schema_version":2,"host":"127.0.0.1","port":"7890","proxy_server":"p",)" + fresh + "}", false},
      {R"({"schema_version":2,"host":"127.0.0.1","port":7890.0,"proxy_server":"p",)" + fresh + "}", false},
      {R"({"schema_version":2,"host":"LocalHost","port":7890,"proxy_server":"p",)" + fresh + "}", true},
      {R"({"schema_version":2,"host":"192.168.1.5","port":7890,"proxy_server":"p",)" + fresh + "}", false},
      {R"({"schema_version":2,"host":"127.1","port":7890,"proxy_server":"p",)" + fresh + "}", false},
      {R"({"schema_version":2,"port":7890,"proxy_server":"p",)" + fresh + "}", false},
      {R"({"schema_version":2,"host":"127.0.0.1","port":7890,)" + fresh + "}", false},
      {marker_with(R"("set_at":null)"), false},
      {marker_with(R"("set_at":"2026-03-01 06:00:00Z")"), false},
      // Exactly 7 days before the clock's 2026-03-01T07:05:09.042Z, and 1 ms more.
      {marker_with(R"("set_at":"2026-02-22T07:05:09.042Z")"), true},
      {marker_with(R"("set_at":"2026-02-22T07:05:09.041Z")"), false},
      {marker_with(R"("set_at":"2030-01-01T00:00:00Z")"), true},
      {marker_with(fresh + R"(,"proxy_server":"again")"), false},
      {"[]", false},
      {"", false},
      {marker_with(R"("set_at":"2026-03-01T06:00:00Z","x":"\ud800")"), false},
      {"{\"schema_version\":2,\"host\":\"127.0.0.1\",\"port\":7890,\"proxy_server\":\"\xFF\"," + fresh + "}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(records(c.content), c.recorded) << c.content;
}

TEST_F(MarkerTest, TheObservationCarriesTheClaimAndTheLineSaysWho) {
  // The escaped quote comes back unescaped in both the observation and the log line; observed_at
  // is the steady clock's time, not set_at, and a negative pid is kept.
  files.write(kMarkerPath, R"({"schema_version":2,"host":"localhost","port":7891,"proxy_server":"a\"b",)"
                           R"("set_at":"2026-03-01T06:00:00Z","pid":-12})");
  record_observation(watchdog, kSid);
  auto observation = watchdog.observations.look_up(kSid);
  ASSERT_TRUE(observation);
  EXPECT_EQ(observation->pid, -12);
  EXPECT_EQ(observation->host, "localhost");
  EXPECT_EQ(observation->port, 7891);
  EXPECT_EQ(observation->proxy_server, "a\"b");
  EXPECT_EQ(observation->observed_at, clock.steady_now());
  EXPECT_THAT(log.take(), ElementsAre("[watchdog] observed alive: sid=S-1-5-21-1-2-3-1001 pid=-12 proxy=a\"b"));

  // Recording again keeps one entry, with the later time; no pid prints "?".
  clock.advance(5s);
  // This marker has no pid, so the stored pid becomes empty and the log prints a question mark for
  // it.
  files.write(kMarkerPath, marker_with(R"("set_at":"2026-03-01T06:00:00Z")"));
  record_observation(watchdog, kSid);
  EXPECT_EQ(watchdog.observations.look_up(kSid)->observed_at, clock.steady_now());
  EXPECT_EQ(watchdog.observations.look_up(kSid)->pid, std::nullopt);
  EXPECT_THAT(log.take(), ElementsAre("[watchdog] observed alive: sid=S-1-5-21-1-2-3-1001 pid=? proxy=127.0.0.1:7890"));
}

TEST_F(MarkerTest, ALegacyMarkerIsReportedEveryTimeAndNeverStored) {
  files.write(kMarkerPath, R"({"schema_version":1,"proxy_server":"127.0.0.1:7890"})");
  // A schema 1 marker is logged on each call and never stored, so two calls give two identical
  // lines.
  record_observation(watchdog, kSid);
  record_observation(watchdog, kSid);
  const std::string line =
      "[watchdog] marker schema v1 (legacy) for user S-1-5-21-1-2-3-1001 \xE2\x80\x94 not promoted to observation; "
      "awaiting v2 GUI rewrite";
  EXPECT_THAT(log.take(), ElementsAre(line, line));
  EXPECT_FALSE(watchdog.observations.look_up(kSid));
}

TEST_F(MarkerTest, NoMarkerOrABadOneWritesNothingAndKeepsThePreviousObservation) {
  // The first call stores an observation from the fixture's starting files; its time is kept to
  // compare against later.
  record_observation(watchdog, kSid);
  log.take();
  const auto first = watchdog.observations.look_up(kSid)->observed_at;
  clock.advance(1s);
  // An unknown schema, an access failure and an empty ProgramData each log nothing and leave the
  // earlier observation untouched, time included.
  files.write(kMarkerPath, R"({"schema_version":3})");
  record_observation(watchdog, kSid);
  files.fail(kMarkerPath, os::kErrorAccessDenied);
  record_observation(watchdog, kSid);
  environment.set("ProgramData", "");
  record_observation(watchdog, kSid);
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(watchdog.observations.look_up(kSid)->observed_at, first);
}

TEST_F(MarkerTest, AMarkerThatIsALinkOrAFolderOrHugeIsNotRead) {
  // A link or a folder at the marker path is not read even when its content is valid; the last
  // case pads the marker past kMarkerMaxBytes.
  files.write(kMarkerPath, kValidMarker, FakePlainFiles::Kind::Link);
  record_observation(watchdog, kSid);
  EXPECT_FALSE(watchdog.observations.look_up(kSid));
  files.write(kMarkerPath, kValidMarker, FakePlainFiles::Kind::Folder);
  record_observation(watchdog, kSid);
  EXPECT_FALSE(watchdog.observations.look_up(kSid));
  EXPECT_FALSE(
      records(marker_with(R"("set_at":"2026-03-01T06:00:00Z","pad":")" + std::string(kMarkerMaxBytes, 'x') + "\"")));
}

TEST_F(MarkerTest, PathsFollowProgramData) {
  EXPECT_EQ(marker_path(environment), kMarkerPath);
  EXPECT_EQ(lock_file_path(environment, kSid), kLockPath);
  // The trailing backslash in ProgramData is not doubled in the joined path.
  environment.set("ProgramData", "D:\\Data\\");
  EXPECT_EQ(marker_path(environment), "D:\\Data\\Vantorel\\proxy_owner.json");
  environment.set("ProgramData", "");
  // An empty ProgramData gives no path, and so does an unset one.
  EXPECT_EQ(marker_path(environment), std::nullopt);
  environment.set("ProgramData", std::nullopt);
  EXPECT_EQ(lock_file_path(environment, kSid), std::nullopt);
}

TEST_F(MarkerTest, TheLockProbeHasFourAnswersAndNeverFollowsALink) {
  // NotHeld when the file can be opened; the file exists afterwards.
  EXPECT_EQ(probe_gui_lock(watchdog, kSid), LockProbeResult::NotHeld);
  EXPECT_TRUE(files.exists(kLockPath)) << "the probe leaves the file in place";
  files.hold(kLockPath);
  EXPECT_EQ(probe_gui_lock(watchdog, kSid), LockProbeResult::Held);
  // Held only for the user whose file is held; another user's SID answers Absent.
  EXPECT_EQ(probe_gui_lock(watchdog, kOtherSid), LockProbeResult::Absent) << "another user's folder is not ours";
  files.write(kLockPath, "", FakePlainFiles::Kind::Link);
  EXPECT_EQ(probe_gui_lock(watchdog, kSid), LockProbeResult::Absent);
  files.write(kLockPath, "", FakePlainFiles::Kind::Folder);
  EXPECT_EQ(probe_gui_lock(watchdog, kSid), LockProbeResult::Absent);
  files.write(kLockPath, "", FakePlainFiles::Kind::File);
  // The kind is reset to a plain file first, so the access failure alone decides ProbeFailed; an
  // empty ProgramData, which gives no path, fails the same way.
  files.fail(kLockPath, os::kErrorAccessDenied);
  EXPECT_EQ(probe_gui_lock(watchdog, kSid), LockProbeResult::ProbeFailed);
  environment.set("ProgramData", "");
  EXPECT_EQ(probe_gui_lock(watchdog, kSid), LockProbeResult::ProbeFailed);
}

}  // namespace
}  // namespace helper::watchdog::testing
