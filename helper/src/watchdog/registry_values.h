#pragma once
// How the watchdog reads the Internet Settings values.

#include <cstdint>
#include <optional>
#include <string>

#include "os/error.h"
#include "os/registry.h"

namespace helper::watchdog {

// REG_DWORD, or REG_DWORD_BIG_ENDIAN (bytes swapped), of exactly 4 bytes.
std::optional<std::uint32_t> dword_value(const os::Result<os::RegistryValue>& value);

// REG_SZ, REG_EXPAND_SZ (not expanded) or REG_MULTI_SZ (NULs between its
// strings become line feeds), trailing NULs removed, UTF-16 as UTF-8 (an
// unpaired surrogate becomes U+FFFD). Nothing when missing, of another type,
// unreadable or empty.
std::optional<std::string> string_value(const os::Result<os::RegistryValue>& value);

}  // namespace helper::watchdog
