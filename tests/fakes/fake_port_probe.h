/*
 * Test doubles for two OS interfaces. FakePortProbe answers probes from a set of (host, port)
 * pairs the test marks as listening, and records the probe count and the last time limit, all
 * under one mutex. FakeProxyNotifier only counts settings-change notifications in an atomic.
 */
#pragma once
// Ports that listen because the test says so; WinINet notifications counted.

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "os/port_probe.h"
#include "os/proxy_notifier.h"

namespace helper::testing {

class FakePortProbe final : public os::PortProbe {
 public:
  // Never waits and never touches the network: the answer is set membership, and `limit` is only
  // stored so last_limit() can show what the caller asked for.
  bool connects(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    ++probes_;
    last_limit_ = limit;
    return listening_.count({host, port}) != 0;
  }
  void listen(const std::string& host, std::uint16_t port, bool on = true) {
    std::lock_guard lock(mutex_);
    if (on) {
      listening_.insert({host, port});
    } else {
      listening_.erase({host, port});
    }
  }
  int probes() const {
    std::lock_guard lock(mutex_);
    return probes_;
  }
  std::chrono::milliseconds last_limit() const {
    std::lock_guard lock(mutex_);
    return last_limit_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::pair<std::string, std::uint16_t>> listening_;
  int probes_ = 0;
  std::chrono::milliseconds last_limit_{0};
};

class FakeProxyNotifier final : public os::ProxySettingsNotifier {
 public:
  void notify_settings_changed() override { ++notifications; }
  std::atomic<int> notifications{0};
};

}  // namespace helper::testing
