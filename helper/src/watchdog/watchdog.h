#pragma once
// Everything one watchdog uses: its OS access, the core slot it consults and
// its shared state. The product builds one for the process.

#include <cstdio>
#include <functional>
#include <string_view>

#include "core/core_slot.h"
#include "os/clock.h"
#include "os/console_user.h"
#include "os/environment.h"
#include "os/plain_files.h"
#include "os/port_probe.h"
#include "os/proxy_notifier.h"
#include "os/registry.h"
#include "watchdog/observation.h"

namespace helper::watchdog {

struct WatchdogOs {
  os::Environment& environment;
  os::Clock& clock;
  os::ConsoleUser& console;
  os::PlainFiles& files;
  os::Registry& registry;
  os::PortProbe& ports;
  os::ProxySettingsNotifier& notifier;
};

struct Watchdog {
  WatchdogOs os;
  core::CoreSlot& core_slot;
  // The diagnostic log's line writer (helper.log).
  std::function<void(std::string_view line)> file_log;
  // Where watchdog lines are echoed; none in tests.
  std::FILE* error_stream = stderr;
  ObservationTable observations;
  PendingResidue pending;
};

// Writes "[watchdog] <message>" to the error stream and the file log. Never fails.
void watchdog_log(Watchdog& watchdog, std::string_view message);

}  // namespace helper::watchdog
