/*
 * Extends the core test fixture for command tests. It registers two fake owner processes, holds a
 * fake TCP connection table, and builds a CommandContext whose boot-epoch reader always returns
 * kEpoch. start_request and stop_request build owner requests that default to the first owner and
 * session and carry kEpoch as the expected epoch, so a test sets only the fields it examines.
 * watermark and snapshot read the core slot under its lock. Fresh makes the fixture constructible
 * inside a test body, one per case.
 */
#pragma once
// The core commands on the fake OS: the core manager's fixture plus a
// connection table, a fixed boot epoch, a live requester and request builders.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "api/command_context.h"
#include "api/params.h"
#include "api/request.h"
#include "core/core_fixture.h"
#include "fakes/fake_tcp_connections.h"

namespace helper::api::testing {

using core::testing::kCoreContent;
using core::testing::kCoreFinalPath;
using core::testing::kCorePath;
using helper::testing::FakeProcess;
using namespace std::chrono_literals;

// Larger than 32 bits, so any narrowing of the epoch shows in replies.
inline constexpr std::uint64_t kEpoch = 4611686018427387900ULL;
inline constexpr std::uint32_t kApp = 900;
// The two owners differ in both pid and start time, so each pid and start time pair names exactly
// one owner.
inline constexpr std::uint64_t kAppStart = 133400000000000000ULL;
inline constexpr std::uint32_t kOtherApp = 901;
inline constexpr std::uint64_t kOtherAppStart = 133400000000000111ULL;
inline constexpr char kSession[] = "session-one-abcdef";
inline constexpr char kOtherSession[] = "session-two-abcdef";

// The client end 127.0.0.1:50123 of a connection to the listener.
inline const TcpPeer kPeer{{os::kLoopbackAddress, 50123}, {os::kLoopbackAddress, 47992}};

class CommandTest : public core::testing::CoreTest {
 public:
  // Both owners exist as running fake processes before any request is made.
  CommandTest() {
    processes.add(kApp, kAppStart);
    processes.add(kOtherApp, kOtherAppStart);
  }

  // Every request carries kEpoch, so epoch mismatches arise only when a test passes another value.
  OwnerStartParams start_request(std::uint64_t generation, std::uint32_t pid = kApp,
                                 std::uint64_t start_time = kAppStart, std::string session = kSession) const {
    OwnerStartParams request;
    request.path = kCorePath;
    request.arg = "--config c.json";
    request.session_id = std::move(session);
    request.owner_pid = pid;
    request.owner_start_time = start_time;
    request.owner_generation = generation;
    request.expected_helper_boot_epoch = kEpoch;
    return request;
  }
  OwnerStopParams stop_request(std::uint64_t generation, std::uint32_t pid = kApp, std::uint64_t start_time = kAppStart,
                               std::string session = kSession) const {
    OwnerStopParams request;
    request.session_id = std::move(session);
    request.owner_pid = pid;
    request.owner_start_time = start_time;
    request.owner_generation = generation;
    request.expected_helper_boot_epoch = kEpoch;
    return request;
  }

  // The log lines written since the last call.
  std::vector<std::string> new_log_lines() {
    std::vector<std::string> all = log.lines();
    // Skips the lines already returned, then advances seen_lines_ to the current count.
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_lines_), all.end());
    seen_lines_ = all.size();
    return fresh;
  }

  core::GenerationWatermark watermark(std::uint32_t pid = kApp, std::uint64_t start_time = kAppStart) {
    core::LockedSlot locked = core::lock_core_slot(slot);
    // Watermarks are looked up by pid and start time together.
    return locked.watermarks().lookup(pid, start_time);
  }
  nlohmann::json snapshot() {
    core::LockedSlot locked = core::lock_core_slot(slot);
    return core::snapshot_slot(locked);
  }

  helper::testing::FakeTcpConnections tcp;
  // Members are initialised in declaration order, so tcp, declared above, exists when commands
  // takes a reference to it.
  CommandContext commands{context, slot, tcp, [] { return kEpoch; }};

 private:
  std::size_t seen_lines_ = 0;
};

// A fixture to build inside a test, one per case of a table.
template <class Fixture>
class Fresh final : public Fixture {
  // A gtest fixture needs a TestBody to be instantiated; an empty one lets tests create it
  // directly.
  void TestBody() override {}
};

}  // namespace helper::api::testing
