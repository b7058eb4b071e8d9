#pragma once

#include <string_view>

namespace helper::watchdog {

// localhost, loopback, ::1, 0:0:0:0:0:0:0:1 (any letter case) and dotted
// 127.a.b.c with each part 0 to 255. Brackets are not removed.
bool is_loopback_host(std::string_view host);

}  // namespace helper::watchdog
