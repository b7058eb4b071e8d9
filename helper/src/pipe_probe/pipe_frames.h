#pragma once
// The probe's frames: a 32-bit little-endian length, then that many bytes.
// Every read and write is bounded by a deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/expected.h"
#include "os/clock.h"
#include "os/named_pipes.h"

namespace helper::pipe_probe {

using TimePoint = std::chrono::steady_clock::time_point;
using FrameResult = Expected<void, std::string>;

inline constexpr std::string_view kShortReadText = "failed to fill whole buffer";
inline constexpr std::string_view kShortWriteText = "failed to write whole buffer";

// Reads exactly `size` bytes. The end of the connection (also a broken,
// closing or disconnected pipe) before that is kShortReadText; the deadline
// passing is the time-out's OS error.
FrameResult read_exact(os::PipeEnd& end, char* buffer, std::size_t size, os::Clock& clock, TimePoint deadline);
// Writes all `size` bytes; a write that moves nothing is kShortWriteText.
FrameResult write_all(os::PipeEnd& end, const char* bytes, std::size_t size, os::Clock& clock, TimePoint deadline);

void encode_length(std::uint32_t length, char out[4]);
std::uint32_t decode_length(const char in[4]);

}  // namespace helper::pipe_probe
