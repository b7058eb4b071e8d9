/*
 * A bounded queue under one mutex feeds a single worker that passes each line to the sink outside
 * the lock, so offer never waits on the sink.
 */
#include "log/ipc_out_mirror.h"

namespace helper::log {

IpcOutMirror::IpcOutMirror(LogRing& ring, Sink sink, const os::ThreadStarter& start_thread) : sink_(std::move(sink)) {
  os::ThreadStartResult started = start_thread("ipc-out-mirror", [this] { run(); });
  if (!started) {
    ring.push("[ipc-out-mirror] disabled: worker spawn failed: " + started.error());
    // With closed_ set, every later offer returns false and the destructor finds no joinable
    // worker.
    closed_ = true;
    return;
  }
  worker_ = std::move(*started);
}

IpcOutMirror::~IpcOutMirror() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
  if (worker_.joinable()) worker_.join();
}

bool IpcOutMirror::offer(std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || queue_.size() >= kQueueCapacity) return false;
    queue_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

void IpcOutMirror::run() {
  for (;;) {
    std::string line;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
      // Reached only when closed and empty, so lines queued before the destructor ran are all
      // written first.
      if (queue_.empty()) return;
      line = std::move(queue_.front());
      queue_.pop_front();
    }
    sink_(line);
  }
}

}  // namespace helper::log
