#pragma once
// A prober over the fake pipes, on the real clock (its budget is short), with
// thread starts that can be made to fail.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

#include "fakes/fake_named_pipes.h"
#include "os/system.h"
#include "pipe_probe/pipe_prober.h"

namespace helper::pipe_probe::testing {

using helper::testing::FakeNamedPipes;
using namespace std::chrono_literals;

class BreakableThreads {
 public:
  os::ThreadStarter starter() {
    return [this](std::string name, std::function<void()> body) -> os::ThreadStartResult {
      {
        std::lock_guard lock(mutex_);
        if (failing_.count(name) != 0) return unexpected(std::string("Resource temporarily unavailable"));
        if (throwing_.count(name) != 0) throw std::bad_alloc();
      }
      return os::start_named_thread(std::move(name), std::move(body));
    };
  }
  void fail(const std::string& name) {
    std::lock_guard lock(mutex_);
    failing_.insert(name);
  }
  void throw_on(const std::string& name) {
    std::lock_guard lock(mutex_);
    throwing_.insert(name);
  }
  void heal() {
    std::lock_guard lock(mutex_);
    failing_.clear();
    throwing_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> failing_;
  std::set<std::string> throwing_;
};

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline constexpr char kFirstPipe[] = "\\\\.\\pipe\\VantorelPipeProbe_4321_0";
inline constexpr char kSecondPipe[] = "\\\\.\\pipe\\VantorelPipeProbe_4321_1";

class ProbeTest : public ::testing::Test {
 public:
  ~ProbeTest() override {
    pipes.release_accept();
    pipes.silence_server(false);
    pipes.always_busy(false);
  }

  PipeProbeResult healthy(const char* pipe_name) {
    PipeProbeResult result;
    result.ok = result.listener_ok = result.client_connect_ok = result.roundtrip_ok = true;
    result.pipe_name = pipe_name;
    return result;
  }

  FakeNamedPipes pipes;
  BreakableThreads threads;
  // Holds a pipe name when a case needs it taken.
  std::unique_ptr<os::PipeListener> squatter;
  // Declared last: its destructor waits for the threads of every run.
  PipeProber prober{PipeProbeContext{pipes, os::real_system().clock, threads.starter(), 4321}};
};

}  // namespace helper::pipe_probe::testing
