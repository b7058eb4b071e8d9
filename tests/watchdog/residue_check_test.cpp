// The residue check: every bail reason and whether it forgets, the pending
// residue's 30-second confirmation, and the shutdown trigger.
#include <gmock/gmock.h>

#include <functional>

#include "watchdog_fixture.h"

namespace helper::watchdog::testing {
namespace {

class ResidueCheckTest : public WatchdogTest {};

// Each row starts from a fresh world holding an observation and one pending residue made at time
// 0. It then moves 1 s on, changes one thing and expects one decision. observation_kept covers the
// pending residue too, because forgetting a user drops both.
TEST_F(ResidueCheckTest, EveryBailReasonAndWhetherItForgetsTheUser) {
  const struct {
    const char* name;
    std::function<void(WatchdogWorld&)> arrange;
    std::string decision;
    bool observation_kept;
  } cases[] = {
      {"no console user", [](auto& t) { t.console.set(std::nullopt); }, "no-console-user", true},
      {"gui alive", [](auto& t) { t.files.hold(kLockPath); }, "gui-alive", true},
      {"lock probe failed", [](auto& t) { t.files.fail(kLockPath, os::kErrorAccessDenied); }, "lock-probe-failed",
       true},
      {"stale", [](auto& t) { t.clock.advance(301s); }, "no-prior-observation-or-stale", false},
      {"registry unreadable", [](auto& t) { t.registry.fail_open(os::RegistryAccess::QueryValue, 5); },
       "registry-read-failed", true},
      {"ProxyEnable 0", [](auto& t) { t.registry.set_dword(kKey, "ProxyEnable", 0); }, "ProxyEnable=0", false},
      {"ProxyEnable missing", [](auto& t) { t.registry.remove_value(kKey, "ProxyEnable"); }, "ProxyEnable=0", false},
      {"ProxyEnable as text", [](auto& t) { t.registry.set_string(kKey, "ProxyEnable", u"1"); }, "ProxyEnable=0",
       false},
      {"ProxyEnable big-endian 1",
       [](auto& t) { t.registry.set_value(kKey, "ProxyEnable", os::kRegDwordBigEndian, std::string("\0\0\0\1", 4)); },
       "Pending", true},
      {"ProxyServer missing", [](auto& t) { t.registry.remove_value(kKey, "ProxyServer"); }, "ProxyServer-empty",
       false},
      {"ProxyServer empty", [](auto& t) { t.registry.set_string(kKey, "ProxyServer", u""); }, "ProxyServer-empty",
       false},
      {"AutoConfigURL", [](auto& t) { t.registry.set_string(kKey, "AutoConfigURL", u"http://x/p.pac"); },
       "AutoConfigURL-set", false},
      {"unparsable", [](auto& t) { t.registry.set_string(kKey, "ProxyServer", u"http=127.0.0.1:7890;ftp"); },
       "ProxyServer-unparsable", true},
      {"non-loopback", [](auto& t) { t.registry.set_string(kKey, "ProxyServer", u"127.0.0.1:7890;10.0.0.1:8080"); },
       "non-loopback-proxy", false},
      {"trailing space", [](auto& t) { t.registry.set_string(kKey, "ProxyServer", u"127.0.0.1:7890 "); },
       "registry-changed-since-observation", false},
      {"other loopback text",
       [](auto& t) { t.registry.set_string(kKey, "ProxyServer", u"http=127.0.0.1:7890;https=127.0.0.1:7890"); },
       "registry-changed-since-observation", false},
      {"listener, no core", [](auto& t) { t.ports.listen("127.0.0.1", 7890); }, "alien-owner-on-same-port", false},
      {"listener, live core",
       [](auto& t) {
         // The listener is on the marker's port, 7890, so only the core slot decides between the
         // two bails.
         t.ports.listen("127.0.0.1", 7890);
         t.hold_core_child(false);
       },
       "orphan-core-alive", true},
      {"listener, core that cannot be waited on",
       [](auto& t) {
         t.ports.listen("127.0.0.1", 7890);
         t.hold_core_child(false);
         // A wait that fails counts as a running core, not an exited one.
         t.processes.process(900).wait_error = os::kErrorAccessDenied;
       },
       "orphan-core-alive", true},
      {"listener, exited core",
       [](auto& t) {
         t.ports.listen("127.0.0.1", 7890);
         // An exited core does not own the port, so the listener counts as alien.
         t.hold_core_child(true);
       },
       "alien-owner-on-same-port", false},
      {"listener on another port", [](auto& t) { t.ports.listen("127.0.0.1", 7891); }, "Pending", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchdogWorld world;
    world.observe_alive_then_die();
    world.check();  // a first pending residue, which forgetting drops
    // One second keeps the observation fresh and the residue unconfirmed. The stale row adds 301
    // s, reaching 302 s, past the 300 s limit.
    world.clock.advance(1s);
    c.arrange(world);
    EXPECT_EQ(world.check(), c.decision);
    EXPECT_EQ(world.watchdog.observations.look_up(kSid).has_value(), c.observation_kept);
    EXPECT_EQ(world.watchdog.pending.peek().has_value(), c.observation_kept);
  }
}

// A live GUI sets observed_at to the current steady time and ends the check before any port probe.
TEST_F(ResidueCheckTest, ALiveGuiRefreshesTheObservation) {
  files.hold(kLockPath);
  EXPECT_EQ(check(), "gui-alive");
  EXPECT_EQ(watchdog.observations.look_up(kSid)->observed_at, clock.steady_now());
  EXPECT_EQ(ports.probes(), 0);
}

// A registry read would bail with registry-read-failed, so the observation bail shows the registry
// is never reached. The shutdown trigger reports the same case without the staleness part.
TEST_F(ResidueCheckTest, WithoutAnyObservationTheCheckBailsAndTouchesNoRegistry) {
  registry.fail_open(os::RegistryAccess::QueryValue, 5);
  EXPECT_EQ(check(), "no-prior-observation-or-stale");
  EXPECT_EQ(check(WatchdogTrigger::Shutdown), "no-prior-observation");
}

// An unconfirmed check restarts the 30 s wait from its own time, so confirmation needs two checks
// at least 30 s apart. The gaps 100 to 129 and 129 to 158 s are each 29 s, and 188 s is the first
// check 30 s after the one before.
TEST_F(ResidueCheckTest, ObservedSuspectedClean) {
  observe_alive_then_die();
  clock.advance(100s);
  EXPECT_EQ(check(), "Pending");
  EXPECT_EQ(ports.last_limit(), 100ms);
  clock.advance(29s);
  EXPECT_EQ(check(), "Pending") << "29 s does not confirm; it renews the record";
  clock.advance(29s);
  EXPECT_EQ(check(), "Pending");
  clock.advance(30s);
  EXPECT_EQ(check(), "Clean");
  EXPECT_FALSE(watchdog.pending.peek()) << "a confirming check empties the pending residue";
  EXPECT_TRUE(watchdog.observations.look_up(kSid)) << "the clean-up drops the observation, not the check";
}

// The age limit is inclusive: 300 s passes, while 300 s plus 1 ms bails and drops the pending
// residue.
TEST_F(ResidueCheckTest, AnObservationExactly300SecondsOldIsStillFresh) {
  observe_alive_then_die();
  clock.advance(300s);
  EXPECT_EQ(check(), "Pending");
  clock.advance(1ms);
  EXPECT_EQ(check(), "no-prior-observation-or-stale");
  EXPECT_FALSE(watchdog.pending.peek());
}

// One pending residue is held for all users, so a check for another user replaces it.
TEST_F(ResidueCheckTest, AnotherUsersCheckReplacesThePendingResidue) {
  observe_alive_then_die();
  EXPECT_EQ(check(), "Pending");

  // User B, with the same kind of residue, is checked in between.
  const std::string other_key = user_proxy_key(kOtherSid);
  registry.set_dword(other_key, "ProxyEnable", 1);
  registry.set_string(other_key, "ProxyServer", u"127.0.0.1:7890");
  console.set(kOtherSid);
  // B gets a copy of A's observation so that B's check gets past the observation bails.
  watchdog.observations.store(kOtherSid, *watchdog.observations.look_up(kSid));
  clock.advance(30s);
  EXPECT_EQ(check(), "Pending");
  EXPECT_EQ(watchdog.pending.peek()->sid, kOtherSid);

  // A starts afresh.
  console.set(kSid);
  // A's record was replaced, so this restarts A's 30 s, and 29 s later it is still pending.
  EXPECT_EQ(check(), "Pending");
  clock.advance(29s);
  EXPECT_EQ(check(), "Pending");

  forget_user(watchdog, kOtherSid);
  EXPECT_EQ(watchdog.pending.peek()->sid, kSid) << "forgetting B leaves A's pending residue";
  EXPECT_TRUE(watchdog.observations.look_up(kSid));
  EXPECT_FALSE(watchdog.observations.look_up(kOtherSid));
}

// A time earlier than the record's start cannot confirm and becomes the new start. Different proxy
// text starts a new record at its own time, so +60 s replaces it and +90 s, 30 s later, confirms.
TEST_F(ResidueCheckTest, AClockThatWentBackwardsStartsTheConfirmationAgain) {
  observe_alive_then_die();
  EXPECT_EQ(check(), "Pending");
  const auto since = watchdog.pending.peek()->since;
  EXPECT_FALSE(watchdog.pending.confirm_or_replace(kSid, "127.0.0.1:7890", since - 1s, 30s));
  EXPECT_EQ(watchdog.pending.peek()->since, since - 1s);
  EXPECT_FALSE(watchdog.pending.confirm_or_replace(kSid, "other", since + 60s, 30s)) << "another text";
  EXPECT_TRUE(watchdog.pending.confirm_or_replace(kSid, "other", since + 90s, 30s));
}

// A gui-alive bail leaves the pending record and its start untouched, so 10 + 20 s reaches the 30
// s confirmation.
TEST_F(ResidueCheckTest, APendingResidueSurvivesTheGuiComingBack) {
  observe_alive_then_die();
  EXPECT_EQ(check(), "Pending");
  files.hold(kLockPath);
  clock.advance(10s);
  EXPECT_EQ(check(), "gui-alive");
  files.hold(kLockPath, false);
  clock.advance(20s);
  EXPECT_EQ(check(), "Clean");
}

// The alien-owner bail forgets the user, so the second observe records afresh with no pending
// residue. The shutdown trigger then ignores the held lock, the 600 s age and the listening port.
TEST_F(ResidueCheckTest, TheShutdownTriggerDecidesAtOnceOnAnObservationOfAnyAge) {
  observe_alive_then_die();
  ports.listen("127.0.0.1", 7890);
  EXPECT_EQ(check(), "alien-owner-on-same-port");
  observe_alive_then_die();
  EXPECT_FALSE(watchdog.pending.peek());
  watchdog.pending.confirm_or_replace(kOtherSid, "x", clock.steady_now(), 30s);
  files.hold(kLockPath);  // not probed with this trigger
  clock.advance(600s);
  const int probes = ports.probes();
  EXPECT_EQ(check(WatchdogTrigger::Shutdown), "Clean");
  EXPECT_EQ(ports.probes(), probes) << "no port probe";
  EXPECT_EQ(watchdog.pending.peek()->sid, kOtherSid) << "the pending residue is not touched";
}

// A live core makes the check bail and stay installed. Once process 900 exits, the check removes
// it from the slot and treats the listener as alien.
TEST_F(ResidueCheckTest, ALiveCoreStaysAndAnExitedOneIsReaped) {
  observe_alive_then_die();
  ports.listen("127.0.0.1", 7890);
  hold_core_child(false);
  EXPECT_EQ(check(), "orphan-core-alive");
  EXPECT_TRUE(slot_holds_child());
  processes.exit(900);
  EXPECT_EQ(check(), "alien-owner-on-same-port");
  EXPECT_FALSE(slot_holds_child());
}

}  // namespace
}  // namespace helper::watchdog::testing
