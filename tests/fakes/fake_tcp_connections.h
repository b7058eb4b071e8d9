/*
 * Stands in for the OS TCP table. owning_pid() looks up the exact (local, remote) endpoint pair
 * the test set. It returns an empty optional when no pair matches, and the scripted error for
 * every lookup while one is set. Lookups are counted, failing ones included.
 */
#pragma once
// A scripted TCP connection table: owners by (local end, remote end).

#include <map>
#include <mutex>
#include <utility>

#include "os/tcp_connections.h"

namespace helper::testing {

class FakeTcpConnections final : public os::TcpConnections {
 public:
  os::Result<std::optional<std::uint32_t>> owning_pid(const os::TcpEndpoint& local,
                                                      const os::TcpEndpoint& remote) override {
    std::lock_guard lock(mutex_);
    ++lookups_;
    if (error_ != 0) return unexpected(os::make_error(error_));
    auto found = owners_.find({local, remote});
    if (found == owners_.end()) return std::optional<std::uint32_t>{};
    return std::optional<std::uint32_t>{found->second};
  }

  void set_owner(const os::TcpEndpoint& local, const os::TcpEndpoint& remote, std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    // Setting the same pair again replaces its owner.
    owners_[{local, remote}] = pid;
  }
  // Every lookup fails with `code` (0: they work again).
  void fail(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    error_ = code;
  }
  int lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

 private:
  mutable std::mutex mutex_;
  // Order within the pair matters: (a, b) and (b, a) are separate entries.
  std::map<std::pair<os::TcpEndpoint, os::TcpEndpoint>, std::uint32_t> owners_;
  std::uint32_t error_ = 0;
  int lookups_ = 0;
};

}  // namespace helper::testing
