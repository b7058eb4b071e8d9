/*
 * Runs a command in a forked child whose stdout and stderr go to two pipes and whose stdin is
 * /dev/null, then drains both pipes with poll until they close or the deadline passes. The child
 * leads its own process group, so on timeout a single SIGKILL to the group ends it and everything
 * it started. Once reading stops, the child is reaped, and an exit code is kept only for a normal
 * exit that did not time out.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace helper::e2e {
namespace {

// Closes only a valid descriptor and then marks it -1, so a second call on the same variable does
// nothing; the read loop takes -1 to mean that stream is finished.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const EnvironmentOverrides& environment) {
  CommandResult result;
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the executed program; dup2 onto 1 and 2 makes
  // copies without the flag, so the child still writes into the pipes.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }

  std::vector<char*> args;
  // The pointers borrow argv's strings, which must outlive execvp; execvp needs a null-terminated
  // char* array, hence the const_cast and the trailing nullptr.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);  // its own group, so that a timeout ends its children too
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    int null_input = ::open("/dev/null", O_RDONLY);
    if (null_input >= 0) ::dup2(null_input, 0);
    // Overrides are set only in the child after fork, so the parent's environment is untouched; a
    // later pair with the same name wins.
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (child < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }

  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // End of file on a pipe needs every writer to exit, including grandchildren that inherited it;
  // that is why the parent closed its own write ends first.
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Example: with a 300 ms bound and a sleeping child, poll waits out the time left, left
    // reaches 0, and the negative pid kills the whole group that setpgid made.
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(-child, SIGKILL);
      break;
    }
    pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    int ready = ::poll(polled, 2, static_cast<int>(left.count()));
    // On EINTR the loop retries with the time left recomputed; any other poll error leaves with
    // the output read so far.
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || polled[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = ::read(fds[i], buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(fds[i]);
      }
    }
  }
  // These exits via timeout or a poll error can leave streams open, so both are closed here as
  // well.
  close_fd(fds[0]);
  close_fd(fds[1]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that was killed, by the timeout or by any signal, keeps exit_code at -1, so ok() is
  // false.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace helper::e2e
