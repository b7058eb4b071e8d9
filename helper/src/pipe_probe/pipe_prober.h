#pragma once
// One pipe probe run at a time: the single-run flag, the run numbers, the
// runner with its budget, the probe thread and the echo thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "os/clock.h"
#include "os/named_pipes.h"
#include "os/named_thread.h"
#include "pipe_probe/pipe_probe_result.h"

namespace helper::pipe_probe {

inline constexpr std::chrono::milliseconds kProbeBudget{1500};
inline constexpr std::chrono::milliseconds kProbePoll{50};
// Everything the probe thread waits for on the client side (a busy pipe, the
// open, the frames) ends this long after the thread starts, so that a run
// whose peer never answers still ends and frees the single-run flag.
inline constexpr std::chrono::milliseconds kClientWindow{3000};

inline constexpr std::string_view kProbeMessage = "KESTRIX-PIPE-PROBE-v1";

struct PipeProbeContext {
  os::NamedPipes& pipes;
  os::Clock& clock;
  os::ThreadStarter start_thread;
  std::uint32_t process_id = 0;
};

class PipeProber {
 public:
  explicit PipeProber(PipeProbeContext context) : context_(std::move(context)) {}
  // Waits for the threads of earlier runs (they all end within a few seconds).
  ~PipeProber();
  PipeProber(const PipeProber&) = delete;
  PipeProber& operator=(const PipeProber&) = delete;

  // Blocks for at most about the budget plus one poll.
  PipeProbeResult run();

  // A run's probe thread is still going.
  bool running() const { return probe_running_.load(); }

 private:
  struct Run;
  void probe_thread(const std::shared_ptr<Run>& run);
  void thread_started();
  void thread_ended();

  PipeProbeContext context_;
  std::atomic<bool> probe_running_{false};
  std::atomic<std::uint64_t> probe_sequence_{0};
  std::mutex threads_mutex_;
  std::condition_variable threads_done_;
  int live_threads_ = 0;
};

// The process-wide prober on the real OS.
PipeProbeResult run_pipe_probe();

}  // namespace helper::pipe_probe
