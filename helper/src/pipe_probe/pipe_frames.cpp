/*
 * Moves the probe's length-prefixed frames over a pipe end. read_exact and write_all loop over
 * partial transfers. Each call is given the time left until one shared deadline, rounded up to
 * whole milliseconds, so a sequence of calls with one deadline does not wait past it in total.
 * encode_length and decode_length store and load the 32-bit length as four little-endian bytes.
 */
#include "pipe_probe/pipe_frames.h"

#include <algorithm>
#include <optional>

namespace helper::pipe_probe {
namespace {

// The time left, rounded up to whole milliseconds; nothing when it has run out.
std::optional<std::chrono::milliseconds> time_left(os::Clock& clock, TimePoint deadline) {
  const auto left = deadline - clock.steady_now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
  // Rounding up keeps a remainder such as 0.3 ms from becoming a zero-millisecond wait; 1.2 ms
  // becomes 2 ms.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

// Broken, closing and not-connected pipes all mean the peer has gone.
bool is_end_of_connection(std::uint32_t code) {
  return code == os::kErrorBrokenPipe || code == os::kErrorNoData || code == os::kErrorPipeNotConnected;
}

}  // namespace

FrameResult read_exact(os::PipeEnd& end, char* buffer, std::size_t size, os::Clock& clock, TimePoint deadline) {
  std::size_t got = 0;
  while (got < size) {
    auto left = time_left(clock, deadline);
    // Once the deadline has passed, the result is the OS text for a wait time-out, even if some
    // bytes already arrived.
    if (!left) return unexpected(os::describe_error(os::kErrorWaitTimeout));
    auto read = end.read(buffer + got, size - got, *left);
    if (!read) {
      if (is_end_of_connection(read.error().code)) return unexpected(std::string(kShortReadText));
      return unexpected(read.error().text);
    }
    // A zero-byte read is treated as the end of the stream and is not retried.
    if (*read == 0) return unexpected(std::string(kShortReadText));
    // min caps the count at what was asked for, so got never passes size even if the end reports
    // more.
    got += std::min(*read, size - got);
  }
  return {};
}

FrameResult write_all(os::PipeEnd& end, const char* bytes, std::size_t size, os::Clock& clock, TimePoint deadline) {
  std::size_t sent = 0;
  while (sent < size) {
    auto left = time_left(clock, deadline);
    if (!left) return unexpected(os::describe_error(os::kErrorWaitTimeout));
    auto written = end.write(bytes + sent, size - sent, *left);
    if (!written) return unexpected(written.error().text);
    if (*written == 0) return unexpected(std::string(kShortWriteText));
    sent += std::min(*written, size - sent);
  }
  return {};
}

void encode_length(std::uint32_t length, char out[4]) {
  // Byte i holds bits 8*i to 8*i+7: the length 21 becomes the bytes 0x15 0x00 0x00 0x00.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
}

std::uint32_t decode_length(const char in[4]) {
  std::uint32_t length = 0;
  // The unsigned char cast stops bytes above 0x7F from sign-extending into the upper bits.
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  return length;
}

}  // namespace helper::pipe_probe
