#pragma once
// The echo thread's work: accept one client within the accept window and send
// back the one frame it sends.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/expected.h"
#include "os/clock.h"
#include "os/named_pipes.h"

namespace helper::pipe_probe {

inline constexpr std::chrono::milliseconds kAcceptWindow{1200};
inline constexpr std::chrono::milliseconds kAcceptPoll{50};
// Reads and writes after the accept: the probe's frames take microseconds.
inline constexpr std::chrono::milliseconds kEchoIoWindow{2000};
// The probe sends 21 bytes; a larger announcement is refused, not allocated.
inline constexpr std::uint32_t kMaxEchoLength = 64 * 1024;

inline constexpr std::string_view kAcceptTimeoutText = "accept timeout";

// Success, or the failure's text (which nobody reports: it shows only on the
// client side).
Expected<void, std::string> serve_echo(os::PipeListener& listener, os::Clock& clock);

}  // namespace helper::pipe_probe
