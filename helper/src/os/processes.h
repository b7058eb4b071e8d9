#pragma once
// Processes as the core manager uses them, shaped like the Win32 calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "os/error.h"

namespace helper::os {

// Process access rights (OpenProcess).
inline constexpr std::uint32_t kProcessTerminate = 0x0001;
inline constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;
inline constexpr std::uint32_t kSynchronize = 0x00100000;

// WaitForSingleObject without a time limit.
inline constexpr std::uint32_t kInfiniteWait = 0xFFFFFFFF;

// Process exit code while the process runs (GetExitCodeProcess).
inline constexpr std::uint32_t kStillActive = 259;

// One open process handle; closed when destroyed. A handle of a started child
// also owns its main-thread handle.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  // GetProcessId.
  virtual std::uint32_t id() = 0;
  // GetProcessTimes: the creation time in 100 ns units since 1601-01-01 UTC.
  virtual Result<std::uint64_t> creation_time() = 0;
  // TerminateProcess.
  virtual Result<void> terminate(std::uint32_t exit_code) = 0;
  // WaitForSingleObject: true when the process has exited, false on timeout.
  virtual Result<bool> wait(std::uint32_t timeout_ms) = 0;
  // GetExitCodeProcess (kStillActive while it runs).
  virtual Result<std::uint32_t> exit_code() = 0;
  // QueryFullProcessImageNameW in Win32 form, as UTF-8; an error when the
  // path is not valid UTF-16.
  virtual Result<std::string> image_path() = 0;
};

// The read end of an anonymous pipe; closed when destroyed.
class ReadPipe {
 public:
  virtual ~ReadPipe() = default;
  // ReadFile: up to `size` bytes; 0 at end of file (the writer closed it).
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

struct SpawnRequest {
  // The program as the child sees it in its command line.
  std::string program;
  // The file that is run (lpApplicationName).
  std::string image;
  // The one argument.
  std::string argument;
};

struct SpawnedProcess {
  std::unique_ptr<ProcessHandle> process;
  std::unique_ptr<ReadPipe> stderr_read;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // OpenProcess with `access`, not inheritable.
  virtual Result<std::unique_ptr<ProcessHandle>> open(std::uint32_t pid, std::uint32_t access) = 0;
  // CreateProcessW: `image` runs with the command line `program` `argument`,
  // each quoted by the Windows rules; standard error goes to a new pipe whose
  // write end only this child inherits; environment, current folder, standard
  // input and output are the caller's. A plain `image` that path
  // normalisation would change is refused (ERROR_INVALID_NAME): it could
  // name another file than the one meant.
  virtual Result<SpawnedProcess> spawn(const SpawnRequest& request) = 0;
};

// The real implementation (Win32 on Windows; a stand-in that fails natively).
Processes& real_processes();

}  // namespace helper::os
