// POSIX files for the native build (benchmarks and local runs). Linux has no
// share modes, so nothing is locked here.
#include "os/locked_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "os/native/posix_paths.h"

namespace helper::os {
namespace {

using native::errno_error;
using native::to_native_path;

// Resolves links, "." and ".." into an absolute path. realpath allocates its result with malloc,
// so the result is copied into a string before being freed. A failure maps through errno_error, so
// a missing file gives code 2.
Result<std::string> real_path(const std::string& native) {
  char* resolved = ::realpath(native.c_str(), nullptr);
  if (resolved == nullptr) return unexpected(errno_error(errno));
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// Reads through a POSIX descriptor that it owns and closes on destruction; nothing stops other
// processes from changing the file meanwhile.
class PosixLockedFile final : public LockedFile {
 public:
  PosixLockedFile(int fd, std::string native) : fd_(fd), native_(std::move(native)) {}
  ~PosixLockedFile() override { ::close(fd_); }

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      // Retries only when a signal interrupted the read; any other failure maps to a Win32 code,
      // and 0 means end of file.
      ssize_t got = ::read(fd_, buffer, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return unexpected(errno_error(errno));
    }
  }

  // Resolves the stored name again, not the open descriptor, so the answer reflects what that name
  // points to now.
  Result<std::string> final_path() override { return real_path(native_); }

 private:
  int fd_;
  std::string native_;
};

class PosixLockedFiles final : public LockedFiles {
 public:
  Result<std::unique_ptr<LockedFile>> open_locked(const std::string& path) override {
    std::string native = to_native_path(path);
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unexpected(errno_error(errno));
    // Windows refuses to open a folder as a file.
    struct stat status {};
    // A failed fstat is handled like a folder, so in either case the caller sees access denied
    // (code 5) and the descriptor is closed.
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
      ::close(fd);
      return unexpected(make_error(kErrorAccessDenied));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<LockedFile>(new PosixLockedFile(fd, std::move(native)));
  }

  Result<std::string> final_path_of(const std::string& path) override { return real_path(to_native_path(path)); }
};

}  // namespace

LockedFiles& real_locked_files() {
  static PosixLockedFiles files;
  return files;
}

}  // namespace helper::os
