// Stand-in implementations for running the platform-neutral modules on Linux
// (benchmarks, local experiments). The product's real OS layer is win32/.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "os/native/posix_paths.h"
#include "os/system.h"
#include "os/thread_name.h"

namespace helper::os {
namespace {

using native::errno_error;
using native::to_native_path;

// Appends through a C stdio stream opened in "ab" mode, which it owns and closes when destroyed.
class NativeAppendFile final : public AppendFile {
 public:
  explicit NativeAppendFile(std::FILE* file) : file_(file) {}
  ~NativeAppendFile() override { std::fclose(file_); }
  // Seeks to the end and reports that offset, which is the file's length; in append mode the next
  // write still goes to the end whatever this seek did.
  Result<std::uint64_t> size() override {
    if (std::fseek(file_, 0, SEEK_END) != 0) return unexpected(errno_error(errno));
    long position = std::ftell(file_);
    if (position < 0) return unexpected(errno_error(errno));
    return static_cast<std::uint64_t>(position);
  }
  Result<void> write_all(std::string_view bytes) override {
    // Flushes after each write, so the bytes have left the stdio buffer before success is
    // reported.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || std::fflush(file_) != 0) {
      return unexpected(errno_error(errno));
    }
    return {};
  }

 private:
  std::FILE* file_;
};

// POSIX has no SIDs: the owner's user id stands in for one.
std::string uid_text(uid_t uid) { return "uid-" + std::to_string(uid); }

class NativeFileSystem final : public FileSystem {
 public:
  // lstat looks at the folder entry itself, so a symbolic link is reported as a link and not
  // followed; a missing entry or a missing parent gives an empty answer, not an error.
  Result<std::optional<FolderFacts>> inspect_folder(const std::string& path) override {
    struct stat facts {};
    if (::lstat(to_native_path(path).c_str(), &facts) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<FolderFacts>();
      return unexpected(errno_error(errno));
    }
    return std::optional<FolderFacts>(FolderFacts{S_ISLNK(facts.st_mode), uid_text(facts.st_uid)});
  }
  Result<std::string> own_account_sid() override { return uid_text(::geteuid()); }
  Result<void> create_directories(const std::string& path) override {
    std::error_code error;
    std::filesystem::create_directories(to_native_path(path), error);
    if (error) return unexpected(errno_error(error.value()));
    return {};
  }
  Result<std::unique_ptr<AppendFile>> open_append_shared(const std::string& path) override {
    std::FILE* file = std::fopen(to_native_path(path).c_str(), "ab");
    if (file == nullptr) return unexpected(errno_error(errno));
    return std::unique_ptr<AppendFile>(new NativeAppendFile(file));
  }
  Result<void> remove_file(const std::string& path) override {
    if (std::remove(to_native_path(path).c_str()) != 0) return unexpected(errno_error(errno));
    return {};
  }
  Result<void> rename_file(const std::string& from, const std::string& to) override {
    // POSIX rename would silently replace an existing target, so an existing target is refused
    // first, with code 183.
    if (std::filesystem::exists(to_native_path(to))) return unexpected(make_error(kErrorAlreadyExists));
    if (std::rename(to_native_path(from).c_str(), to_native_path(to).c_str()) != 0) {
      return unexpected(errno_error(errno));
    }
    return {};
  }
  // Only a regular file counts; a folder of that name answers false.
  bool file_exists(const std::string& path) override { return std::filesystem::is_regular_file(to_native_path(path)); }
};

class NativeEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

class NativeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::steady_clock::duration duration) override { std::this_thread::sleep_for(duration); }
  // Turns Unix time into FILETIME units by dividing nanoseconds by 100 and adding the 1601-to-1970
  // offset; one second after the Unix epoch gives 10,000,000 plus kFiletimeUnixEpoch.
  std::uint64_t system_time_filetime() override {
    auto since_unix =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    return kFiletimeUnixEpoch + static_cast<std::uint64_t>(since_unix.count() / 100);
  }
};

}  // namespace

// Each part is a function-local static, made on the first call. The System holds references to
// them and to the process and locked-file singletons. Statics are destroyed in reverse order of
// construction, so the System is destroyed before the parts it refers to.
System& real_system() {
  static NativeFileSystem files;
  static NativeEnvironment environment;
  static NativeClock clock;
  static System system{files, environment, clock, real_processes(), real_locked_files()};
  return system;
}

void set_current_thread_name(std::string_view name) {
  // Linux limits thread names to 15 bytes.
  std::string truncated(name.substr(0, 15));
  pthread_setname_np(pthread_self(), truncated.c_str());
}

}  // namespace helper::os
