#pragma once

#include <string_view>

namespace helper::os {

// Names the calling thread so that debuggers and dumps show its job.
void set_current_thread_name(std::string_view name);

}  // namespace helper::os
