#pragma once
// A thread starter that starts real named threads, counts them by name, and
// fails or throws for the names it is told to.

#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "os/named_thread.h"

namespace helper::testing {

class ThreadStarts {
 public:
  os::ThreadStarter starter() {
    return [this](std::string name, std::function<void()> body) -> os::ThreadStartResult {
      {
        std::lock_guard lock(mutex_);
        if (failing_.count(name) != 0) return unexpected(std::string("Resource temporarily unavailable"));
        if (throwing_.count(name) != 0) throw std::bad_alloc();
        ++started_[name];
      }
      return os::start_named_thread(std::move(name), std::move(body));
    };
  }
  void fail(const std::string& name) {
    std::lock_guard lock(mutex_);
    failing_.insert(name);
  }
  // Starts of `name` throw, as a starter that lets an allocation failure through.
  void throw_on(const std::string& name) {
    std::lock_guard lock(mutex_);
    throwing_.insert(name);
  }
  void allow(const std::string& name) {
    std::lock_guard lock(mutex_);
    failing_.erase(name);
    throwing_.erase(name);
  }
  void allow_all() {
    std::lock_guard lock(mutex_);
    failing_.clear();
    throwing_.clear();
  }
  int started(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = started_.find(name);
    return found == started_.end() ? 0 : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> started_;
  std::set<std::string> failing_;
  std::set<std::string> throwing_;
};

}  // namespace helper::testing
