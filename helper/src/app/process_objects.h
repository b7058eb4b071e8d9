#pragma once
// The process-wide objects of helper.exe, built here and nowhere else: the
// layers below only ever see them as references and interfaces.

#include "core/core_context.h"
#include "core/core_slot.h"

namespace helper::app {

// Win32, the real clocks, the hub log, the built-in digest. Created on first
// use and never destroyed.
const core::CoreContext& real_core_context();

// The one core slot, created empty on first use with real_core_context().
core::CoreSlot& real_core_slot();

}  // namespace helper::app
