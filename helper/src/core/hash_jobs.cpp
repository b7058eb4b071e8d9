#include "core/hash_jobs.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace helper::core {
namespace {

// The clock is injected and may jump; waiters look at it at least this often.
constexpr Duration kClockRecheck = std::chrono::milliseconds(20);

}  // namespace

struct HashJobTable::Job {
  std::mutex mutex;
  std::condition_variable done;
  bool pending = true;
  // When no longer pending: the held file, or none for a failure.
  HeldExecutablePtr executable;
};

HashJobTable::~HashJobTable() {
  std::unique_lock lock(mutex_);
  workers_done_.wait(lock, [this] { return running_workers_ == 0; });
}

std::size_t HashJobTable::running_workers() const {
  std::lock_guard lock(mutex_);
  return running_workers_;
}

std::size_t HashJobTable::waiting_callers() const {
  std::lock_guard lock(mutex_);
  return waiting_callers_;
}

void HashJobTable::run_worker(os::LockedFiles& files, const std::string& path, const std::shared_ptr<Job>& job) {
  auto hashed = file_digest(files, path);
  {
    std::lock_guard lock(mutex_);
    if (auto entry = jobs_.find(path); entry != jobs_.end() && entry->second == job) jobs_.erase(entry);
  }
  {
    std::lock_guard lock(job->mutex);
    job->pending = false;
    if (hashed) job->executable = std::move(*hashed);
  }
  job->done.notify_all();
}

DigestOutcome HashJobTable::bounded_file_digest(const CoreContext& context, const std::string& path, Duration budget) {
  // Made before the table is touched, so that a failed allocation leaves it as it was.
  auto fresh = std::make_shared<Job>();
  std::shared_ptr<Job> job;
  bool start_worker = false;
  {
    std::lock_guard lock(mutex_);
    auto [entry, inserted] = jobs_.try_emplace(path, fresh);
    if (inserted) {
      start_worker = true;
      ++running_workers_;
    }
    job = entry->second;
  }

  if (start_worker) {
    os::LockedFiles& files = context.files;
    os::ThreadStartResult started = unexpected(std::string());
    try {
      started = context.start_thread("w4b-hash", [this, &files, path, job]() mutable {
        run_worker(files, path, job);
        // Let go of the job (and with it, unless a caller still needs it, the
        // held file) before this table may be destroyed.
        job.reset();
        std::lock_guard lock(mutex_);
        --running_workers_;
        workers_done_.notify_all();
      });
    } catch (...) {
      // Copying the path or the body can fail too; the entry must go either
      // way, or every later caller for this path would wait on a job nobody runs.
    }
    if (!started) {
      {
        std::lock_guard lock(mutex_);
        if (auto entry = jobs_.find(path); entry != jobs_.end() && entry->second == job) jobs_.erase(entry);
        --running_workers_;
        workers_done_.notify_all();
      }
      // Whoever joined meanwhile hears of the failure too, instead of waiting
      // out its budget.
      {
        std::lock_guard lock(job->mutex);
        job->pending = false;
      }
      job->done.notify_all();
      return {DigestOutcome::Kind::IoError, nullptr};
    }
    started->detach();
  }

  const TimePoint deadline = context.clock.steady_now() + budget;
  {
    std::lock_guard lock(mutex_);
    ++waiting_callers_;
  }
  struct StopWaiting {
    HashJobTable& table;
    ~StopWaiting() {
      std::lock_guard lock(table.mutex_);
      --table.waiting_callers_;
    }
  } stop_waiting{*this};
  std::unique_lock lock(job->mutex);
  while (job->pending) {
    const TimePoint now = context.clock.steady_now();
    if (now >= deadline) return {DigestOutcome::Kind::DeadlineExceeded, nullptr};
    job->done.wait_for(lock, std::min(deadline - now, kClockRecheck));
  }
  if (!job->executable) return {DigestOutcome::Kind::IoError, nullptr};
  return {DigestOutcome::Kind::Digest, job->executable};
}

DigestOutcome bounded_file_digest(const CoreContext& context, const std::string& path, Duration budget) {
  return context.hash_jobs.bounded_file_digest(context, path, budget);
}

}  // namespace helper::core
