#pragma once
// GET /logs: the log ring, oldest line first.

#include <deque>
#include <string>

#include "api/router.h"
#include "log/log_ring.h"

namespace helper::api {

// Every entry (each already ending in LF) followed by one more LF, except the
// last; an empty ring gives an empty text.
std::string join_log_entries(const std::deque<std::string>& entries);

// Joins under the ring's lock, so that the reply is one consistent view.
PlainHandler make_logs_handler(const log::LogRing& ring);

}  // namespace helper::api
