#pragma once
// Starting threads that carry a name, with failure as a value so that callers
// can record it (and tests can script it).

#include <functional>
#include <string>
#include <thread>

#include "common/expected.h"

namespace helper::os {

using ThreadStartResult = Expected<std::thread, std::string>;
using ThreadStarter = std::function<ThreadStartResult(std::string name, std::function<void()> body)>;

// Runs `body` on a new thread named `name`; the error text if it cannot start.
ThreadStartResult start_named_thread(std::string name, std::function<void()> body);

}  // namespace helper::os
