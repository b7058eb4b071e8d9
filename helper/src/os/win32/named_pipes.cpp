#include "os/named_pipes.h"

#include <windows.h>

#include <algorithm>

#include "os/win32/last_error.h"
#include "os/win32/unique_handle.h"
#include "os/win32/wide_text.h"

namespace helper::os {
namespace {

using win32::last_error;
using win32::unique_handle;

DWORD to_timeout(std::chrono::milliseconds timeout) {
  const auto count = std::max<std::chrono::milliseconds::rep>(0, timeout.count());
  // INFINITE is never asked for.
  return static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(count, INFINITE - 1));
}

DWORD to_size(std::size_t size) { return size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size); }

// One overlapped operation on `handle`, waited for at most `timeout`; on time
// out it is cancelled and waited for, so that the buffer and the OVERLAPPED
// are never used after this returns.
template <class Start>
Result<std::size_t> bounded_io(HANDLE handle, std::chrono::milliseconds timeout, Start start) {
  unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return unexpected(last_error());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD moved = 0;
  if (!start(&overlapped)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) return unexpected(make_error(error));
    if (::WaitForSingleObject(event.get(), to_timeout(timeout)) != WAIT_OBJECT_0) {
      ::CancelIoEx(handle, &overlapped);
      if (::GetOverlappedResult(handle, &overlapped, &moved, TRUE)) return static_cast<std::size_t>(moved);
      if (::GetLastError() == ERROR_OPERATION_ABORTED) return unexpected(make_error(kErrorWaitTimeout));
      return unexpected(last_error());
    }
  }
  if (!::GetOverlappedResult(handle, &overlapped, &moved, FALSE)) return unexpected(last_error());
  return static_cast<std::size_t>(moved);
}

Result<std::size_t> read_pipe(HANDLE pipe, char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  return bounded_io(pipe, timeout, [&](OVERLAPPED* overlapped) {
    return ::ReadFile(pipe, buffer, to_size(size), nullptr, overlapped);
  });
}

Result<std::size_t> write_pipe(HANDLE pipe, const char* bytes, std::size_t size, std::chrono::milliseconds timeout) {
  return bounded_io(pipe, timeout, [&](OVERLAPPED* overlapped) {
    return ::WriteFile(pipe, bytes, to_size(size), nullptr, overlapped);
  });
}

// Bounded reads and writes on a pipe handle, for either kind of end.
template <class End>
class Win32PipeIo : public End {
 public:
  explicit Win32PipeIo(unique_handle pipe) : pipe_(std::move(pipe)) {}

  Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override {
    return read_pipe(pipe_.get(), buffer, size, timeout);
  }
  Result<std::size_t> write(const char* bytes, std::size_t size, std::chrono::milliseconds timeout) override {
    return write_pipe(pipe_.get(), bytes, size, timeout);
  }

 protected:
  unique_handle pipe_;
};

using Win32PipeEnd = Win32PipeIo<PipeEnd>;

class Win32PipeListener final : public Win32PipeIo<PipeListener> {
 public:
  using Win32PipeIo::Win32PipeIo;

  Result<void> set_nonblocking() override { return set_mode(PIPE_NOWAIT | PIPE_READMODE_BYTE); }
  Result<void> set_blocking() override { return set_mode(PIPE_WAIT | PIPE_READMODE_BYTE); }

  Result<void> accept() override {
    unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return unexpected(last_error());
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    // In no-wait mode success only says that an instance a client left is
    // ready for the next one: nobody is connected yet.
    if (::ConnectNamedPipe(pipe_.get(), &overlapped)) return unexpected(make_error(ERROR_PIPE_LISTENING));
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return {};
    if (error != ERROR_IO_PENDING) return unexpected(make_error(error));
    // A non-blocking pipe answers at once; should it wait anyway, nobody has come yet.
    ::CancelIoEx(pipe_.get(), &overlapped);
    DWORD ignored = 0;
    if (::GetOverlappedResult(pipe_.get(), &overlapped, &ignored, TRUE)) return {};
    return unexpected(make_error(ERROR_PIPE_LISTENING));
  }

  Result<void> disconnect() override {
    if (!::DisconnectNamedPipe(pipe_.get())) return unexpected(last_error());
    return {};
  }

 private:
  Result<void> set_mode(DWORD mode) {
    if (!::SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr)) return unexpected(last_error());
    return {};
  }
};

class Win32NamedPipes final : public NamedPipes {
 public:
  Result<std::unique_ptr<PipeListener>> create_listener(const std::string& path) override {
    unique_handle pipe(::CreateNamedPipeW(win32::to_wide(path).c_str(),
                                          PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                          PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                          PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr));
    if (!pipe) return unexpected(last_error());
    return std::unique_ptr<PipeListener>(new Win32PipeListener(std::move(pipe)));
  }

  Result<std::unique_ptr<PipeEnd>> open_client(const std::string& path) override {
    // Identification only: whoever serves the name may not act as the helper.
    unique_handle pipe(::CreateFileW(win32::to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) return unexpected(last_error());
    return std::unique_ptr<PipeEnd>(new Win32PipeEnd(std::move(pipe)));
  }

  Result<void> wait_available(const std::string& path, std::chrono::milliseconds timeout) override {
    // At least 1 ms: 0 would mean the pipe's default time-out.
    if (!::WaitNamedPipeW(win32::to_wide(path).c_str(), std::max<DWORD>(1, to_timeout(timeout)))) {
      return unexpected(last_error());
    }
    return {};
  }
};

}  // namespace

NamedPipes& real_named_pipes() {
  static Win32NamedPipes pipes;
  return pipes;
}

}  // namespace helper::os
