/*
 * Serves the log ring as one text reply: the handler visits the ring, joins its entries with LF
 * separators, and wraps the text with log_reply.
 */
#include "api/logs_handler.h"

namespace helper::api {

std::string join_log_entries(const std::deque<std::string>& entries) {
  std::size_t size = 0;
  // One separator byte is counted for each entry, one more than the join needs, so the single
  // reserve covers the whole text.
  for (const std::string& entry : entries) size += entry.size() + 1;
  std::string joined;
  joined.reserve(size);
  bool first = true;
  for (const std::string& entry : entries) {
    if (!first) joined += '\n';
    joined += entry;
    first = false;
  }
  return joined;
}

PlainHandler make_logs_handler(const log::LogRing& ring) {
  // The ring is captured by reference, so it must outlive the returned handler.
  return [&ring](Respond respond) {
    respond(log_reply(ring.visit([](const std::deque<std::string>& entries) { return join_log_entries(entries); })));
  };
}

}  // namespace helper::api
