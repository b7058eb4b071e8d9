/*
 * Runs a detached thread per core that reads its stderr pipe and passes each complete line to the
 * hub log. StderrLines keeps the unfinished tail of a line between reads, and finish flushes that
 * tail at end of file.
 */
#include "core/stderr_mirror.h"

#include <memory>
#include <vector>

#include "common/utf8.h"

namespace helper::core {

bool StderrLines::feed(std::string_view bytes, const Emit& emit) {
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      line_.append(bytes);
      return true;
    }
    line_.append(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    // Only one CR before the LF is removed, so "a\r\r\n" emits "a\r".
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // The bytes after an invalid line are never looked at.
    if (!is_valid_utf8(line_)) return false;
    emit(line_);
    line_.clear();
  }
  return true;
}

bool StderrLines::finish(const Emit& emit) {
  if (line_.empty()) return true;
  if (!is_valid_utf8(line_)) return false;
  emit(line_);
  line_.clear();
  return true;
}

void mirror_stderr(os::ReadPipe& pipe, const LogSink& log) {
  std::vector<char> buffer(kStderrBufferSize);
  StderrLines lines;
  const StderrLines::Emit emit = [&log](std::string_view line) { log(line); };
  for (;;) {
    auto got = pipe.read(buffer.data(), buffer.size());
    // A read error ends the mirror without emitting the partial line.
    if (!got) return;
    if (*got == 0) {
      lines.finish(emit);
      return;
    }
    if (!lines.feed(std::string_view(buffer.data(), *got), emit)) return;
  }
}

void start_stderr_mirror(const CoreContext& context, CoreChild& child) {
  if (!child.stderr_read) return;
  // Shared so that the pipe is closed here if the thread never runs.
  std::shared_ptr<os::ReadPipe> pipe(std::move(child.stderr_read));
  auto started = context.start_thread("core-stderr-mirror", [pipe, log = context.log]() mutable {
    mirror_stderr(*pipe, log);
    // Closes the pipe as soon as mirroring ends, not only when the thread body is destroyed.
    pipe.reset();
  });
  if (!started) {
    context.log(kMirrorNotStartedLine);
    return;
  }
  started->detach();
}

}  // namespace helper::core
