#pragma once
// The digest within a time budget: one "w4b-hash" worker per path text, joined
// by every caller that asks for that path while it runs, never cancelled.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/core_context.h"
#include "core/file_digest.h"
#include "core/time_budget.h"

namespace helper::core {

struct DigestOutcome {
  enum class Kind { Digest, IoError, DeadlineExceeded };
  Kind kind = Kind::IoError;
  // Digest only: the file, still held (see HeldExecutable).
  HeldExecutablePtr executable;

  const std::string& digest() const { return executable->digest(); }
};

class HashJobTable {
 public:
  HashJobTable() = default;
  // Waits for the workers it started (they are never cancelled).
  ~HashJobTable();
  HashJobTable(const HashJobTable&) = delete;
  HashJobTable& operator=(const HashJobTable&) = delete;

  DigestOutcome bounded_file_digest(const CoreContext& context, const std::string& path, Duration budget);

  // Workers that have not finished yet.
  std::size_t running_workers() const;
  // Callers waiting for a result, their deadline already set.
  std::size_t waiting_callers() const;

 private:
  struct Job;
  void run_worker(os::LockedFiles& files, const std::string& path, const std::shared_ptr<Job>& job);

  mutable std::mutex mutex_;
  std::condition_variable workers_done_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::size_t running_workers_ = 0;
  std::size_t waiting_callers_ = 0;
};

// The digest of `path` through the context's job table, waiting at most
// `budget` (plus scheduling delay). The path text is the job's key, byte for
// byte: another spelling of the same file is another job.
DigestOutcome bounded_file_digest(const CoreContext& context, const std::string& path, Duration budget);

}  // namespace helper::core
