#pragma once
// A core manager on the fake OS: fake processes and files on a fake clock, a
// captured log, counted (and breakable) thread starts, its own slot and hash
// job table.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/core_context.h"
#include "core/core_slot.h"
#include "core/file_digest.h"
#include "core/hash_jobs.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_locked_files.h"
#include "fakes/fake_processes.h"
#include "fakes/thread_starts.h"
#include "os/named_thread.h"
#include "os/sha256.h"
#include "support/eventually.h"

namespace helper::core::testing {

using helper::testing::eventually;
using helper::testing::FakeClock;
using helper::testing::FakeLockedFiles;
using helper::testing::FakePipe;
using helper::testing::FakeProcess;
using helper::testing::FakeProcesses;
using helper::testing::ThreadStarts;
using namespace std::chrono_literals;

// The SHA-256 of `bytes`, in hex.
inline std::string sha256_hex(std::string_view bytes) {
  auto hasher = os::Sha256::create();
  EXPECT_TRUE(hasher);
  EXPECT_TRUE((*hasher)->update(bytes));
  auto digest = (*hasher)->finish();
  return to_hex(digest->data(), digest->size());
}

class LogCapture {
 public:
  LogSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

inline constexpr char kCorePath[] = "C:\\Vantorel\\core.exe";
inline constexpr char kCoreFinalPath[] = "\\\\?\\C:\\Vantorel\\core.exe";
inline constexpr char kCoreContent[] = "MZ the accepted core";

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() {
    EXPECT_TRUE(files.write(kCorePath, kCoreContent));
    files.set_final_path(kCorePath, kCoreFinalPath);
  }
  ~CoreTest() override {
    // Hash workers and mirrors use the fakes: let them finish first.
    EXPECT_TRUE(eventually([this] { return hash_jobs.running_workers() == 0; }));
  }

  // Public: table-driven cases script them through the fixture.
 public:
  // The accepted core, hashed and held.
  HeldExecutablePtr held_core() {
    auto held = file_digest(files, kCorePath);
    EXPECT_TRUE(held) << held.error().text;
    return *held;
  }

  FakeClock clock;
  FakeProcesses processes{clock};
  FakeLockedFiles files;
  LogCapture log;
  ThreadStarts threads;
  HashJobTable hash_jobs;
  CoreContext context{processes, files, clock, hash_jobs, threads.starter(), log.sink(), sha256_hex(kCoreContent)};
  CoreSlot slot{context};
};

}  // namespace helper::core::testing
