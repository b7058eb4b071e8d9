/*
 * Implements the in-memory process table and the pipe and handle objects it hands out.
 * FakeProcesses keeps each FakeProcess behind a shared_ptr, so every handle and the test see the
 * same record. FakeProcessHandle checks its access mask and the scripted errors, then answers from
 * that record, and its waits advance the shared FakeClock instead of sleeping. FakePipe is a byte
 * buffer with a condition variable: the test writes and closes it, the FakeReadPipe from reader()
 * consumes it, and destroying that reader marks the pipe's reader closed so the test can wait for
 * that.
 */
#include "fakes/fake_processes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace helper::testing {

// --- FakePipe

class FakeReadPipe final : public os::ReadPipe {
 public:
  explicit FakeReadPipe(std::shared_ptr<FakePipe> pipe) : pipe_(std::move(pipe)) {}
  // Reports the release through the shared FakePipe, which the test may still hold, so
  // wait_reader_closed() wakes up.
  ~FakeReadPipe() override { pipe_->reader_gone(); }
  os::Result<std::size_t> read(char* buffer, std::size_t size) override { return pipe_->read(buffer, size); }

 private:
  std::shared_ptr<FakePipe> pipe_;
};

void FakePipe::write(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    bytes_ += bytes;
  }
  changed_.notify_all();
}

void FakePipe::close_writer() {
  {
    std::lock_guard lock(mutex_);
    writer_open_ = false;
  }
  changed_.notify_all();
}

void FakePipe::set_chunk(std::size_t chunk) {
  std::lock_guard lock(mutex_);
  chunk_ = chunk;
}

void FakePipe::set_read_error(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  read_error_ = code;
}

void FakePipe::hold_open() {
  std::lock_guard lock(mutex_);
  writer_open_ = true;
}

bool FakePipe::reader_closed() const {
  std::lock_guard lock(mutex_);
  return reader_closed_;
}

bool FakePipe::wait_reader_closed(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return reader_closed_; });
}

std::unique_ptr<os::ReadPipe> FakePipe::reader(const std::shared_ptr<FakePipe>& self) {
  return std::make_unique<FakeReadPipe>(self);
}

os::Result<std::size_t> FakePipe::read(char* buffer, std::size_t size) {
  std::unique_lock lock(mutex_);
  // Blocks until unread bytes exist or the writer is closed; writer_open_ starts false, so without
  // hold_open() a read never blocks.
  changed_.wait(lock, [this] { return offset_ < bytes_.size() || !writer_open_; });
  // Everything has been consumed: this is end of file, reported as 0 bytes or as the scripted read
  // error, and the same answer repeats on every later read.
  if (offset_ == bytes_.size()) {
    if (read_error_ != 0) return unexpected(os::make_error(read_error_));
    return std::size_t{0};
  }
  // Worked: 10 bytes written, chunk 4, caller buffer 64 gives reads of 4, 4, 2, then 0.
  std::size_t got = std::min({size, chunk_, bytes_.size() - offset_});
  std::memcpy(buffer, bytes_.data() + offset_, got);
  offset_ += got;
  return got;
}

void FakePipe::reader_gone() {
  {
    std::lock_guard lock(mutex_);
    reader_closed_ = true;
  }
  changed_.notify_all();
}

// --- FakeProcessHandle

class FakeProcessHandle final : public os::ProcessHandle {
 public:
  // The count goes up without locking here because open() and spawn() construct handles while
  // already holding the owner's mutex; the destructor takes the lock itself.
  FakeProcessHandle(FakeProcesses& owner, std::shared_ptr<FakeProcess> process, std::uint32_t access)
      : owner_(owner), process_(std::move(process)), access_(access) {
    ++process_->open_handles;
  }
  ~FakeProcessHandle() override {
    std::lock_guard lock(owner_.mutex_);
    --process_->open_handles;
  }

  std::uint32_t id() override { return process_->pid; }

  os::Result<std::uint64_t> creation_time() override {
    std::lock_guard lock(owner_.mutex_);
    // The index counts every call, scripted and failing ones included, so a script sees 0, 1, 2 in
    // call order.
    int read = process_->creation_time_reads++;
    if (process_->creation_time_script) return process_->creation_time_script(read);
    if (process_->creation_time_error != 0) return unexpected(os::make_error(process_->creation_time_error));
    return process_->creation_time;
  }

  // Every call counts in terminate_calls, even refused ones. Success does not end the process at
  // once: it sets exit_at to now plus exit_delay with the given code, so a zero delay means it has
  // exited immediately. With survives_terminate the call succeeds and nothing is scheduled.
  os::Result<void> terminate(std::uint32_t exit_code) override {
    std::lock_guard lock(owner_.mutex_);
    ++process_->terminate_calls;
    if (!(access_ & os::kProcessTerminate)) return unexpected(os::make_error(os::kErrorAccessDenied));
    // Windows refuses to terminate a process that has already exited.
    if (owner_.has_exited(*process_)) return unexpected(os::make_error(os::kErrorAccessDenied));
    if (process_->terminate_error != 0) return unexpected(os::make_error(process_->terminate_error));
    if (!process_->survives_terminate) {
      process_->exit_at = owner_.clock_.steady_now() + process_->exit_delay;
      process_->exit_code = exit_code;
    }
    return {};
  }

  // Never sleeps. If a scheduled exit falls within the timeout, the clock jumps to it and the wait
  // returns true; otherwise the clock jumps the whole timeout and the wait returns false. Worked:
  // exit_at 200 ms ahead, wait(500) moves the clock 200 ms and returns true, while wait(100) moves
  // it 100 ms and returns false. Each timeout is recorded, including those of waits refused for
  // access or error.
  os::Result<bool> wait(std::uint32_t timeout_ms) override {
    std::lock_guard lock(owner_.mutex_);
    process_->wait_timeouts.push_back(timeout_ms);
    if (!(access_ & os::kSynchronize)) return unexpected(os::make_error(os::kErrorAccessDenied));
    if (process_->wait_error != 0) return unexpected(os::make_error(process_->wait_error));
    if (owner_.has_exited(*process_)) return true;
    const TimePoint now = owner_.clock_.steady_now();
    const Duration timeout = std::chrono::milliseconds(timeout_ms);
    if (process_->exit_at && (timeout_ms == os::kInfiniteWait || *process_->exit_at - now <= timeout)) {
      owner_.clock_.advance(*process_->exit_at - now);
      return true;
    }
    if (timeout_ms == os::kInfiniteWait) {
      // The real wait would never return.
      std::fprintf(stderr, "FakeProcesses: endless wait for process %u, which never exits\n", process_->pid);
      std::abort();
    }
    owner_.clock_.advance(timeout);
    return false;
  }

  os::Result<std::uint32_t> exit_code() override {
    std::lock_guard lock(owner_.mutex_);
    if (process_->exit_code_error != 0) return unexpected(os::make_error(process_->exit_code_error));
    return owner_.has_exited(*process_) ? process_->exit_code : os::kStillActive;
  }

  os::Result<std::string> image_path() override {
    std::lock_guard lock(owner_.mutex_);
    if (process_->image_path_error != 0) return unexpected(os::make_error(process_->image_path_error));
    return process_->image_path;
  }

 private:
  FakeProcesses& owner_;
  std::shared_ptr<FakeProcess> process_;
  std::uint32_t access_;
};

// --- FakeProcesses

bool FakeProcesses::has_exited(const FakeProcess& process) {
  // Exit is worked out from the clock on each call, so moving the clock past exit_at ends the
  // process without any other call.
  return process.exit_at && clock_.steady_now() >= *process.exit_at;
}

os::Result<std::unique_ptr<os::ProcessHandle>> FakeProcesses::open(std::uint32_t pid, std::uint32_t access) {
  std::lock_guard lock(mutex_);
  auto found = processes_.find(pid);
  if (found == processes_.end()) return unexpected(os::make_error(os::kErrorInvalidParameter));
  FakeProcess& process = *found->second;
  if (process.open_error != 0) return unexpected(os::make_error(process.open_error));
  if ((access & os::kProcessTerminate) && process.open_terminate_error != 0) {
    return unexpected(os::make_error(process.open_terminate_error));
  }
  return std::unique_ptr<os::ProcessHandle>(new FakeProcessHandle(*this, found->second, access));
}

os::Result<os::SpawnedProcess> FakeProcesses::spawn(const os::SpawnRequest& request) {
  std::lock_guard lock(mutex_);
  spawns_.push_back(request);
  // The request is recorded before the failure check, so spawns() lists failed attempts too.
  if (spawn_error_ != 0) return unexpected(os::make_error(spawn_error_));
  auto process = std::make_shared<FakeProcess>();
  // Pids come from a counter starting at 5000 and rise by one per successful spawn; a failed spawn
  // returns before this and uses no pid.
  process->pid = next_pid_++;
  process->creation_time = clock_.system_time_filetime();
  process->image_path = request.image;
  if (spawn_hook_) spawn_hook_(*process, request);
  processes_[process->pid] = process;

  // A pipe staged by next_stderr() is used once, because moving it out leaves next_stderr_ empty.
  // The following spawn gets a fresh pipe with no bytes and a closed writer, which reads as end of
  // file at once.
  std::shared_ptr<FakePipe> pipe = std::move(next_stderr_);
  if (!pipe) pipe = std::make_shared<FakePipe>();
  os::SpawnedProcess spawned;
  spawned.process.reset(new FakeProcessHandle(
      *this, process, os::kProcessTerminate | os::kProcessQueryLimitedInformation | os::kSynchronize));
  spawned.stderr_read = pipe->reader(pipe);
  return spawned;
}

FakeProcess& FakeProcesses::add(std::uint32_t pid, std::uint64_t creation_time, std::string image_path) {
  std::lock_guard lock(mutex_);
  auto process = std::make_shared<FakeProcess>();
  process->pid = pid;
  process->creation_time = creation_time;
  process->image_path = std::move(image_path);
  processes_[pid] = process;
  return *process;
}

FakeProcess& FakeProcesses::process(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  return *processes_.at(pid);
}

void FakeProcesses::remove(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  processes_.erase(pid);
}

void FakeProcesses::exit(std::uint32_t pid, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  FakeProcess& process = *processes_.at(pid);
  process.exit_at = clock_.steady_now();
  process.exit_code = code;
}

bool FakeProcesses::exited(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  return has_exited(*processes_.at(pid));
}

void FakeProcesses::fail_spawns(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  spawn_error_ = code;
}

void FakeProcesses::on_spawn(std::function<void(FakeProcess&, const os::SpawnRequest&)> hook) {
  std::lock_guard lock(mutex_);
  spawn_hook_ = std::move(hook);
}

void FakeProcesses::next_stderr(std::shared_ptr<FakePipe> pipe) {
  std::lock_guard lock(mutex_);
  next_stderr_ = std::move(pipe);
}

}  // namespace helper::testing
