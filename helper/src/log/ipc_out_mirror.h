#pragma once
// Copies "[ipc-out]" lines to helper.log on a worker thread, so that request
// handlers never wait on disk. At most 64 lines wait; the surplus is not copied.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "log/log_ring.h"
#include "os/named_thread.h"

namespace helper::log {

class IpcOutMirror {
 public:
  static constexpr std::size_t kQueueCapacity = 64;
  using Sink = std::function<void(const std::string&)>;

  // Starts the "ipc-out-mirror" worker. If it cannot start, the mirror notes
  // that in `ring` and stays disabled.
  IpcOutMirror(LogRing& ring, Sink sink, const os::ThreadStarter& start_thread);
  // Lets the worker write what is queued, then joins it.
  ~IpcOutMirror();
  IpcOutMirror(const IpcOutMirror&) = delete;
  IpcOutMirror& operator=(const IpcOutMirror&) = delete;

  // Queues `line` without waiting; false when it is not mirrored (queue full,
  // mirror disabled or worker gone).
  bool offer(std::string line);

 private:
  void run();

  Sink sink_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  std::thread worker_;
};

}  // namespace helper::log
