/*
 * Builds a small Runtime, seeds a LogRing with three lines, binds an HttpServer on port 0 behind a
 * Router of canned handlers, and starts serving with a shutdown receiver. Shutdown is one-shot:
 * stop() fires the kept sender, and serve's callback fulfils drained_ once the server has drained.
 * TearDown releases the gate first, so a stop request parked there gets its reply. It then stops,
 * waits up to 30 seconds for the drain, and only after that destroys the server and shuts the
 * runtime down.
 */
#pragma once
// The listener on an ephemeral loopback port, with test handlers behind the
// route table: POST /stop waits for the test's gate, GET /pipe-probe answers
// with a body of pipe_probe_bytes_. A derived fixture may set options_ before
// SetUp; the listener's log lines are collected.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/logs_handler.h"
#include "api/ping_handler.h"
#include "http/http_server.h"
#include "http/runtime.h"
#include "support/gate.h"

namespace helper::http {

using namespace std::chrono_literals;

inline const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr std::uint64_t kEpoch = 1234567890123456788;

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
      // Counted before the reply is deferred, so a test can see the request arrive while its
      // answer is still held.
      ++stops_;
      // The handler returns at once; respond is copied into the blocking task and called only
      // after the gate lets it through.
      runtime_->spawn_blocking([this, respond] {
        gate_.enter_and_wait();
        respond(api::text_reply(""));
      });
    };
    routes.pipe_probe = [this](api::Respond respond) { respond(api::text_reply(std::string(pipe_probe_bytes_, 'p'))); };
    // Assigned after any derived fixture has filled options_, so this sink replaces a log callback
    // set there.
    options_.log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex_);
      log_lines_.emplace_back(line);
    };
    // Port 0 lets the system pick a free port, which is read back into port_ after the bind.
    auto bound = HttpServer::bind(*runtime_, 0, std::make_shared<const api::Router>(std::move(routes)), options_);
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
    // exchange empties shutdown_ before firing, so a second call does nothing, such as TearDown's
    // after a test has already stopped the server.
    if (shutdown_) std::move(*std::exchange(shutdown_, std::nullopt)).fire();
  }

  bool drained(std::chrono::milliseconds bound) { return drained_future_.wait_for(bound) == std::future_status::ready; }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex_);
    return log_lines_;
  }

  HttpServer::Options options_;
  std::size_t pipe_probe_bytes_ = 2;
  std::atomic<int> stops_{0};
  std::mutex log_mutex_;
  std::vector<std::string> log_lines_;
  std::unique_ptr<Runtime> runtime_;
  log::LogRing ring_;
  Gate gate_;
  std::unique_ptr<HttpServer> server_;
  std::uint16_t port_ = 0;
  std::optional<ShutdownSender> shutdown_;
  std::promise<void> drained_;
  // Declared after drained_, so the promise already exists when get_future is called in this
  // initialiser.
  std::shared_future<void> drained_future_ = drained_.get_future().share();
};

}  // namespace helper::http
