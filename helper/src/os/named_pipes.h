#pragma once
// Local named pipes as the pipe probe uses them, shaped like the Win32 calls.
// Every wait has a bound: a peer that never answers cannot hold a thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "os/error.h"

namespace helper::os {

inline constexpr std::uint32_t kErrorBrokenPipe = 109;
// WAIT_TIMEOUT: a bounded read, write or wait ran out of time.
inline constexpr std::uint32_t kErrorWaitTimeout = 258;
inline constexpr std::uint32_t kErrorSemTimeout = 121;
inline constexpr std::uint32_t kErrorPipeBusy = 231;
inline constexpr std::uint32_t kErrorNoData = 232;
inline constexpr std::uint32_t kErrorPipeNotConnected = 233;
inline constexpr std::uint32_t kErrorPipeConnected = 535;
inline constexpr std::uint32_t kErrorPipeListening = 536;

// One end of a connection; closed when destroyed.
class PipeEnd {
 public:
  virtual ~PipeEnd() = default;
  // ReadFile of up to `size` bytes. After `timeout` the read is cancelled and
  // fails with kErrorWaitTimeout.
  virtual Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) = 0;
  // WriteFile of up to `size` bytes, bounded like read.
  virtual Result<std::size_t> write(const char* bytes, std::size_t size, std::chrono::milliseconds timeout) = 0;
};

// The server end of a pipe instance; the pipe exists while this lives.
class PipeListener : public PipeEnd {
 public:
  // SetNamedPipeHandleState with PIPE_NOWAIT + PIPE_READMODE_BYTE.
  virtual Result<void> set_nonblocking() = 0;
  // SetNamedPipeHandleState with PIPE_WAIT + PIPE_READMODE_BYTE.
  virtual Result<void> set_blocking() = 0;
  // ConnectNamedPipe without waiting: success when a client is connected
  // (ERROR_PIPE_CONNECTED included); kErrorPipeListening while none has come;
  // kErrorNoData when one came and closed again (after a disconnect the
  // instance listens again).
  virtual Result<void> accept() = 0;
  // DisconnectNamedPipe.
  virtual Result<void> disconnect() = 0;
};

class NamedPipes {
 public:
  virtual ~NamedPipes() = default;
  // CreateNamedPipeW: duplex, overlapped, first instance only, byte mode,
  // remote clients rejected, unlimited instances, 512-byte buffers, default
  // time-out and security.
  virtual Result<std::unique_ptr<PipeListener>> create_listener(const std::string& path) = 0;
  // CreateFileW for reading and writing, overlapped; kErrorPipeBusy when every
  // instance is taken.
  virtual Result<std::unique_ptr<PipeEnd>> open_client(const std::string& path) = 0;
  // WaitNamedPipeW for at most `timeout` (kErrorSemTimeout when it ran out).
  virtual Result<void> wait_available(const std::string& path, std::chrono::milliseconds timeout) = 0;
};

// The real implementation (Win32 on Windows; a stand-in that fails natively).
NamedPipes& real_named_pipes();

}  // namespace helper::os
