/*
 * Serves the echo side of one probe run. accept_client polls a non-blocking listener until a
 * client connects or the accept window runs out. serve_echo then switches the pipe to blocking,
 * reads one length-prefixed frame and writes the same header and payload back. All reads and
 * writes after the accept share one deadline of kEchoIoWindow.
 */
#include "pipe_probe/echo_side.h"

#include <vector>

#include "pipe_probe/pipe_frames.h"

namespace helper::pipe_probe {
namespace {

Expected<void, std::string> accept_client(os::PipeListener& listener, os::Clock& clock) {
  const TimePoint deadline = clock.steady_now() + kAcceptWindow;
  for (;;) {
    auto accepted = listener.accept();
    if (accepted) return {};
    const std::uint32_t code = accepted.error().code;
    if (code == os::kErrorNoData) {
      // A client that came and went: drop it and look again at once.
      auto dropped = listener.disconnect();
      // A disconnect that finds no client connected is not a failure; any other disconnect error
      // ends the accept.
      if (!dropped && dropped.error().code != os::kErrorPipeNotConnected) return unexpected(dropped.error().text);
      continue;
    }
    // Listening means no client has arrived yet; any other code is a real failure, and its text is
    // returned.
    if (code != os::kErrorPipeListening) return unexpected(accepted.error().text);
    if (clock.steady_now() >= deadline) return unexpected(std::string(kAcceptTimeoutText));
    clock.sleep_for(kAcceptPoll);
  }
}

}  // namespace

Expected<void, std::string> serve_echo(os::PipeListener& listener, os::Clock& clock) {
  if (auto accepted = accept_client(listener, clock); !accepted) return accepted;
  if (auto blocking = listener.set_blocking(); !blocking) return unexpected(blocking.error().text);

  const TimePoint deadline = clock.steady_now() + kEchoIoWindow;
  char header[4];
  if (auto read = read_exact(listener, header, sizeof header, clock, deadline); !read) return read;
  const std::uint32_t length = decode_length(header);
  // Checked before allocating: a header announcing 100000 bytes is refused without building a
  // 100000-byte vector.
  if (length > kMaxEchoLength) {
    return unexpected("announced length " + std::to_string(length) + " exceeds " + std::to_string(kMaxEchoLength));
  }
  std::vector<char> payload(length);
  if (auto read = read_exact(listener, payload.data(), payload.size(), clock, deadline); !read) return read;
  // The header that was read is sent back unchanged, so the echoed frame announces the same
  // length.
  if (auto written = write_all(listener, header, sizeof header, clock, deadline); !written) return written;
  return write_all(listener, payload.data(), payload.size(), clock, deadline);
}

}  // namespace helper::pipe_probe
