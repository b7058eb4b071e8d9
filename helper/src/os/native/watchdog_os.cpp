// Stand-ins for the watchdog's OS access on Linux: no console user and no
// registry; real files (links not followed) and real TCP connects.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "os/console_user.h"
#include "os/native/posix_paths.h"
#include "os/plain_files.h"
#include "os/port_probe.h"
#include "os/proxy_notifier.h"
#include "os/registry.h"

namespace helper::os {
namespace {

// Owns one descriptor and closes it on destruction when it is not negative, so a failed open or
// socket call needs no cleanup; copying is forbidden, so the descriptor is closed only once.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class NoConsoleUser final : public ConsoleUser {
 public:
  std::optional<std::string> console_user_sid() override { return std::nullopt; }
};

class NoRegistry final : public Registry {
 public:
  // Every users key is reported as missing (code 2), the same answer as for a key that does not
  // exist.
  Result<std::unique_ptr<RegistryKey>> open_users_key(const std::string&, RegistryAccess) override {
    return unexpected(make_error(kErrorFileNotFound));
  }
};

class NativePlainFiles final : public PlainFiles {
 public:
  // O_NOFOLLOW makes a link in the last path part fail with ELOOP, and O_NONBLOCK keeps a FIFO
  // from blocking the open. A missing name, a link, a folder or any other non-regular entry
  // answers NotPlainFile rather than an error, and the descriptor closes on return.
  Result<ExclusiveOpen> open_exclusive_and_close(const std::string& path) override {
    FileDescriptor file(::open(native::to_native_path(path).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
      if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENOTDIR) return ExclusiveOpen::NotPlainFile;
      return unexpected(native::errno_error(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return ExclusiveOpen::NotPlainFile;
    return ExclusiveOpen::Opened;
  }

  // Answers nothing for a missing name, a link or anything but a regular file. Reading stops with
  // nothing as soon as the content grows past max_bytes: with max_bytes 100, the first 4096-byte
  // read already ends it, while a file of exactly max_bytes is returned whole.
  Result<std::optional<std::string>> read_plain_file(const std::string& path, std::size_t max_bytes) override {
    FileDescriptor file(::open(native::to_native_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
      if (errno == ENOENT || errno == ELOOP) return std::optional<std::string>();
      return unexpected(native::errno_error(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::optional<std::string>();
    std::string content;
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(file.get(), buffer, sizeof buffer);
      if (got < 0) return unexpected(native::errno_error(errno));
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
      if (content.size() > max_bytes) return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(content));
  }

  Result<void> delete_plain_file(const std::string& path) override {
    const std::string native_path = native::to_native_path(path);
    struct stat info {};
    // lstat inspects the name itself: any lstat failure is reported as not found, and a link or
    // folder as access denied.
    if (::lstat(native_path.c_str(), &info) != 0) return unexpected(make_error(kErrorFileNotFound));
    if (!S_ISREG(info.st_mode)) return unexpected(make_error(kErrorAccessDenied));
    // unlink removes a name, never what a link points to.
    if (::unlink(native_path.c_str()) != 0) return unexpected(native::errno_error(errno));
    return {};
  }
};

class NoNotifier final : public ProxySettingsNotifier {
 public:
  void notify_settings_changed() override {}
};

class NativePortProbe final : public PortProbe {
 public:
  // Resolves the host for both IPv4 and IPv6 and tries each address in turn until one connects.
  // All attempts share one deadline, so the total wait stays near `limit`; a failed lookup answers
  // false at once.
  bool connects(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool connected = false;
    for (addrinfo* address = found; address != nullptr && !connected; address = address->ai_next) {
      connected = try_connect(*address, deadline);
    }
    ::freeaddrinfo(found);
    return connected;
  }

 private:
  static bool try_connect(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
    FileDescriptor socket_fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket_fd.get() < 0) return false;
    // A non-blocking connect may finish at once; otherwise EINPROGRESS means it is still under
    // way, and any other error ends this address.
    if (::connect(socket_fd.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) return false;
    // The remaining time is cut to whole milliseconds; with under 1 ms left, or a deadline already
    // spent by earlier addresses, no wait is made.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd watched{socket_fd.get(), POLLOUT, 0};
    // Zero (time ran out) and -1 (poll failed) both mean no connection.
    if (::poll(&watched, 1, static_cast<int>(left)) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only says that the attempt ended; SO_ERROR tells whether it succeeded.
    return ::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
};

}  // namespace

ConsoleUser& real_console_user() {
  static NoConsoleUser console;
  return console;
}
Registry& real_registry() {
  static NoRegistry registry;
  return registry;
}
PlainFiles& real_plain_files() {
  static NativePlainFiles files;
  return files;
}
ProxySettingsNotifier& real_proxy_settings_notifier() {
  static NoNotifier notifier;
  return notifier;
}
PortProbe& real_port_probe() {
  static NativePortProbe probe;
  return probe;
}

}  // namespace helper::os
