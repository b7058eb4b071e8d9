#pragma once
// Copies the core's standard-error lines into the hub log, for as long as the
// core writes them.

#include <functional>
#include <string>
#include <string_view>

#include "core/core_child.h"
#include "core/core_context.h"

namespace helper::core {

inline constexpr std::size_t kStderrBufferSize = 8192;

inline constexpr std::string_view kMirrorNotStartedLine =
    "[ipc-out] [w4b] core stderr mirror thread could not be created; core diagnostics will be missing for this "
    "launch";

// Cuts a byte stream into lines: a line ends at LF, which is removed together
// with one CR before it. A line may be longer than any read.
class StderrLines {
 public:
  using Emit = std::function<void(std::string_view line)>;

  // False at a line that is not valid UTF-8: it is not emitted, and the mirror
  // ends there.
  bool feed(std::string_view bytes, const Emit& emit);
  // End of file: a last line without LF is emitted too.
  bool finish(const Emit& emit);

 private:
  std::string line_;
};

// The mirror thread's work: reads through an 8192-byte buffer until end of
// file, a read error or a line that is not valid UTF-8.
void mirror_stderr(os::ReadPipe& pipe, const LogSink& log);

// Takes the child's standard-error read end and copies it on a detached thread
// "core-stderr-mirror" until the pipe ends. Does nothing without a pipe. If the
// thread cannot start, logs kMirrorNotStartedLine and closes the pipe; the
// launch still counts.
void start_stderr_mirror(const CoreContext& context, CoreChild& child);

}  // namespace helper::core
