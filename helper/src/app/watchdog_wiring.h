#pragma once
// The product's watchdog: the one process-wide instance on the real OS, its
// loop on the service runtime and its pass at pre-shutdown.

#include "http/runtime.h"
#include "watchdog/watchdog.h"

namespace helper::app {

// Created on first use with the real OS, the one core slot and helper.log.
watchdog::Watchdog& real_watchdog();

// Starts the watchdog loop on the runtime's timers; its passes run on the
// blocking pool. Shutting the runtime down drops the loop wherever it waits.
void start_product_watchdog(http::Runtime& runtime);

// The pass for the pre-shutdown control.
void run_product_shutdown_pass();

}  // namespace helper::app
