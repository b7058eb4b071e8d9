#pragma once
// In-memory processes on a FakeClock: a process exits when the clock reaches its
// exit time, and waits move the clock instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "os/processes.h"

namespace helper::testing {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// One process, shared by every handle to it. Fields are scripted by the test
// before the code under test runs.
struct FakeProcess {
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::string image_path;
  // Exited once the clock reaches this.
  std::optional<TimePoint> exit_at;
  std::uint32_t exit_code = 0;

  // TerminateProcess ends it after `exit_delay`, unless it survives kills.
  bool survives_terminate = false;
  Duration exit_delay{};

  // Win32 errors for the calls (0: the call works). OpenProcess fails with
  // `open_error`, or with `open_terminate_error` when it asks for the right to
  // terminate.
  std::uint32_t open_error = 0;
  std::uint32_t open_terminate_error = 0;
  std::uint32_t creation_time_error = 0;
  std::uint32_t terminate_error = 0;
  std::uint32_t wait_error = 0;
  std::uint32_t exit_code_error = 0;
  std::uint32_t image_path_error = 0;
  // Replaces the creation time reads when set (called with the read's index, from 0).
  std::function<os::Result<std::uint64_t>(int read)> creation_time_script;

  // What happened.
  int terminate_calls = 0;
  int creation_time_reads = 0;
  int open_handles = 0;
  std::vector<std::uint32_t> wait_timeouts;
};

// A standard-error pipe: the scripted bytes, handed out at most `chunk` at a
// time, then end of file (or `read_error`). With `hold_open`, reads wait for
// more bytes until close_writer().
class FakePipe {
 public:
  void write(std::string bytes);
  void close_writer();
  void set_chunk(std::size_t chunk);
  void set_read_error(std::uint32_t code);
  void hold_open();
  // The reader's end was closed (the mirror let it go).
  bool reader_closed() const;
  bool wait_reader_closed(std::chrono::milliseconds limit) const;

  std::unique_ptr<os::ReadPipe> reader(const std::shared_ptr<FakePipe>& self);

 private:
  friend class FakeReadPipe;
  os::Result<std::size_t> read(char* buffer, std::size_t size);
  void reader_gone();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string bytes_;
  std::size_t offset_ = 0;
  std::size_t chunk_ = SIZE_MAX;
  std::uint32_t read_error_ = 0;
  bool writer_open_ = false;
  bool reader_closed_ = false;
};

class FakeProcesses final : public os::Processes {
 public:
  explicit FakeProcesses(FakeClock& clock) : clock_(clock) {}

  // --- os::Processes
  os::Result<std::unique_ptr<os::ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) override;
  os::Result<os::SpawnedProcess> spawn(const os::SpawnRequest& request) override;

  // --- scripting
  // A running process.
  FakeProcess& add(std::uint32_t pid, std::uint64_t creation_time, std::string image_path = "");
  FakeProcess& process(std::uint32_t pid);
  // The pid no longer exists: OpenProcess fails with ERROR_INVALID_PARAMETER.
  void remove(std::uint32_t pid);
  // Ends the process now.
  void exit(std::uint32_t pid, std::uint32_t code = 0);
  bool exited(std::uint32_t pid);

  // The next spawns fail with `code` (0: they work again).
  void fail_spawns(std::uint32_t code);
  // Shapes the next spawned process before its handle is returned.
  void on_spawn(std::function<void(FakeProcess&, const os::SpawnRequest&)> hook);
  // The standard-error pipe the next spawned process gets (default: empty).
  void next_stderr(std::shared_ptr<FakePipe> pipe);
  const std::vector<os::SpawnRequest>& spawns() const { return spawns_; }
  std::uint32_t last_spawned_pid() const { return next_pid_ - 1; }

  FakeClock& clock() { return clock_; }

 private:
  friend class FakeProcessHandle;
  bool has_exited(const FakeProcess& process);

  FakeClock& clock_;
  std::recursive_mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<FakeProcess>> processes_;
  std::uint32_t spawn_error_ = 0;
  std::function<void(FakeProcess&, const os::SpawnRequest&)> spawn_hook_;
  std::shared_ptr<FakePipe> next_stderr_;
  std::vector<os::SpawnRequest> spawns_;
  std::uint32_t next_pid_ = 5000;
};

}  // namespace helper::testing
