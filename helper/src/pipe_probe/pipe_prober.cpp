/*
 * Runs one pipe self-test at a time. run takes the single-run flag, numbers the run and starts a
 * probe thread. That thread creates a listener, starts an echo thread on it, connects as a client
 * and sends one frame, expecting it back unchanged. The caller polls the shared Run record until
 * the thread ends or the budget passes. On timeout it returns a snapshot and detaches the thread,
 * which keeps Run alive through its shared_ptr and still clears the flag when it finishes.
 * live_threads_ counts every started thread so that the destructor can wait for all of them.
 */
#include "pipe_probe/pipe_prober.h"

#include <cstring>
#include <memory>
#include <thread>

#include "os/process_id.h"
#include "os/system.h"
#include "pipe_probe/echo_side.h"
#include "pipe_probe/pipe_frames.h"
#include "pipe_probe/pipe_path.h"

namespace helper::pipe_probe {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// Starts a thread; any failure, thrown or returned, is its text.
Expected<std::thread, std::string> start(const os::ThreadStarter& starter, std::string name,
                                         std::function<void()> body) {
  // A returned error and an exception from the starter both become text, so callers handle only
  // one form of failure.
  try {
    auto started = starter(std::move(name), std::move(body));
    if (!started) return unexpected(started.error());
    return std::move(*started);
  } catch (const std::exception& error) {
    return unexpected(std::string(error.what()));
  } catch (...) {
    return unexpected(std::string("thread could not be started"));
  }
}

// Opens the client end; a busy pipe is waited for, but never past `deadline`.
os::Result<std::unique_ptr<os::PipeEnd>> connect_client(os::NamedPipes& pipes, os::Clock& clock,
                                                        const std::string& path, TimePoint deadline) {
  for (;;) {
    auto opened = pipes.open_client(path);
    // Only a busy pipe is retried; success or any other error returns at once.
    if (opened || opened.error().code != os::kErrorPipeBusy) return opened;
    const auto left = deadline - clock.steady_now();
    if (left <= std::chrono::steady_clock::duration::zero()) return opened;
    auto waited = pipes.wait_available(path, std::chrono::ceil<std::chrono::milliseconds>(left));
    // A semaphore time-out from the wait loops back to try the open again; the deadline check
    // above ends the loop.
    if (!waited && waited.error().code != os::kErrorSemTimeout) return unexpected(waited.error());
  }
}

}  // namespace

struct PipeProber::Run {
  explicit Run(std::string path) { record.pipe_name = std::move(path); }

  void fail(std::string_view layer, std::string message) {
    std::lock_guard lock(mutex);
    set_probe_error(record, layer, std::move(message));
  }
  template <class Change>
  void update(Change change) {
    std::lock_guard lock(mutex);
    change(record);
  }
  PipeProbeResult copy() {
    std::lock_guard lock(mutex);
    return record;
  }

  std::mutex mutex;
  PipeProbeResult record;
  // Set by the probe thread when it is done; run reads it without taking the mutex.
  std::atomic<bool> ended{false};
};

PipeProber::~PipeProber() {
  // Blocks until every counted thread, detached ones included, has called thread_ended.
  std::unique_lock lock(threads_mutex_);
  threads_done_.wait(lock, [this] { return live_threads_ == 0; });
}

void PipeProber::thread_started() {
  std::lock_guard lock(threads_mutex_);
  ++live_threads_;
}

void PipeProber::thread_ended() {
  std::lock_guard lock(threads_mutex_);
  --live_threads_;
  threads_done_.notify_all();
}

PipeProbeResult PipeProber::run() {
  bool idle = false;
  // Only one caller can move the flag from false to true; a concurrent second call gets the busy
  // result and changes nothing.
  if (!probe_running_.compare_exchange_strong(idle, true)) return busy_probe_result();
  // Each run gets a different number, so two runs do not share a pipe path.
  const std::uint64_t number = probe_sequence_.fetch_add(1);
  auto run = std::make_shared<Run>(probe_pipe_path(context_.process_id, number));
  const TimePoint start_time = context_.clock.steady_now();

  // Counted before the start, so the count cannot read zero while this thread is starting.
  thread_started();
  auto thread = start(context_.start_thread, "pipe-probe", [this, run] {
    probe_thread(run);
    // The thread clears the flag itself, so a detached thread still frees it when it finishes.
    run->ended = true;
    probe_running_ = false;
    thread_ended();
  });
  if (!thread) {
    // Nothing runs that could clear the flag later.
    thread_ended();
    run->fail("listener", "probe thread spawn error: " + thread.error());
    probe_running_ = false;
    return run->copy();
  }

  for (;;) {
    if (run->ended) break;
    // With the 1500 ms budget and 50 ms polls, a run whose thread never ends returns after about
    // 30 polls.
    if (context_.clock.steady_now() - start_time >= kProbeBudget) {
      // The timeout goes on a copy only. If the thread has already recorded an error, that first
      // error stays in the snapshot with timed_out set.
      PipeProbeResult snapshot = run->copy();
      snapshot.timed_out = true;
      set_probe_error(snapshot, "timeout", "probe exceeded " + std::to_string(kProbeBudget.count()) + "ms budget");
      // Once detached, the thread still holds Run and this prober, and it lowers live_threads_
      // when it is done.
      thread->detach();
      return snapshot;
    }
    context_.clock.sleep_for(kProbePoll);
  }
  thread->join();
  return run->copy();
}

void PipeProber::probe_thread(const std::shared_ptr<Run>& run) {
  os::NamedPipes& pipes = context_.pipes;
  os::Clock& clock = context_.clock;
  // pipe_name is set once, in Run's constructor, so reading it a single time is enough.
  const std::string path = run->copy().pipe_name;
  // One deadline covers the whole client side: busy waits, the open and all four transfers.
  const TimePoint client_deadline = clock.steady_now() + kClientWindow;

  if (auto checked = check_pipe_path(path); !checked) return run->fail("name", "ns name error: " + checked.error());
  auto created = pipes.create_listener(path);
  if (!created) return run->fail("listener", "listener create error: " + created.error().text);
  // Shared so that the echo thread can own the listener once this thread drops its reference.
  std::shared_ptr<os::PipeListener> listener = std::move(*created);
  // Non-blocking so that accept_client can poll instead of blocking until a client arrives.
  if (auto nonblocking = listener->set_nonblocking(); !nonblocking) {
    return run->fail("listener", "set_nonblocking error: " + nonblocking.error().text);
  }
  run->update([](PipeProbeResult& record) { record.listener_ok = true; });

  thread_started();
  auto echo = start(context_.start_thread, "pipe-probe-echo", [this, listener]() mutable {
    // Its outcome shows only on the client side.
    (void)serve_echo(*listener, context_.clock);
    listener.reset();
    thread_ended();
  });
  if (!echo) {
    thread_ended();
    return run->fail("listener", "echo thread spawn error: " + echo.error());
  }
  // From here the echo thread holds the only reference, so the listener closes when that thread
  // releases it.
  listener.reset();

  if (auto checked = check_pipe_path(path); !checked) {
    // Detached; the echo thread still ends by itself through its accept window.
    echo->detach();
    return run->fail("name", "client ns name error: " + checked.error());
  }
  auto client = connect_client(pipes, clock, path, client_deadline);
  if (!client) {
    run->fail("connect", "client connect error: " + client.error().text);
    // Joined rather than detached, because the echo thread ends by itself within its accept
    // window.
    echo->join();
    return;
  }
  run->update([](PipeProbeResult& record) { record.client_connect_ok = true; });

  char header[4];
  // The message length, 21 bytes, goes out as the frame header.
  encode_length(static_cast<std::uint32_t>(kProbeMessage.size()), header);
  std::string answer;
  // Each step runs only if the one before it succeeded, so io holds the first failure.
  FrameResult io = write_all(**client, header, sizeof header, clock, client_deadline);
  if (io) io = write_all(**client, kProbeMessage.data(), kProbeMessage.size(), clock, client_deadline);
  if (io) io = read_exact(**client, header, sizeof header, clock, client_deadline);
  if (io) {
    // The answer can be no longer than what the echo side accepts.
    // An answer longer than the message cannot match it: it is not read.
    const std::uint32_t length = decode_length(header);
    // A longer announcement leaves answer empty, which then fails the comparison as a payload
    // mismatch.
    if (length <= kMaxEchoLength) {
      answer.resize(length);
      io = read_exact(**client, answer.data(), answer.size(), clock, client_deadline);
    }
  }
  if (!io) {
    run->fail("roundtrip", "roundtrip io error: " + io.error());
  } else if (answer == kProbeMessage) {
    run->update([](PipeProbeResult& record) { record.roundtrip_ok = record.ok = true; });
  } else {
    run->fail("roundtrip", "payload mismatch");
  }
  // Closed first, so that an echo side still waiting sees the end at once.
  client->reset();
  echo->join();
}

PipeProbeResult run_pipe_probe() {
  // Never destroyed: a run's threads may outlive any caller.
  static PipeProber* prober = new PipeProber(PipeProbeContext{os::real_named_pipes(), os::real_system().clock,
                                                              os::start_named_thread, os::current_process_id()});
  return prober->run();
}

}  // namespace helper::pipe_probe
