/*
 * Keeps, per owner keyed by pid and start time, the highest generation seen and the highest
 * stopped one, in a table of at most kCapacity owners; record makes room before inserting a new
 * owner, using the caller's liveness check to evict gone owners first.
 */
#include "core/generation_watermarks.h"

#include <algorithm>

namespace helper::core {

GenerationWatermark GenerationWatermarks::lookup(std::uint32_t pid, std::uint64_t start_time) const {
  auto found = entries_.find({pid, start_time});
  return found == entries_.end() ? GenerationWatermark{} : found->second;
}

void GenerationWatermarks::record(std::uint32_t pid, std::uint64_t start_time, std::uint64_t generation, bool stopped,
                                  const LivenessCheck& liveness) {
  // An owner already in the table never triggers eviction, so its marks can be raised even when
  // the table is full.
  if (!contains(pid, start_time) && entries_.size() >= kCapacity) make_room(liveness);
  GenerationWatermark& mark = entries_[{pid, start_time}];
  mark.highest_generation = std::max(mark.highest_generation, generation);
  if (stopped) mark.highest_stopped_generation = std::max(mark.highest_stopped_generation, generation);
}

void GenerationWatermarks::make_room(const LivenessCheck& liveness) {
  std::erase_if(entries_,
                [&](const auto& entry) { return liveness(entry.first.first, entry.first.second) == Liveness::Gone; });
  if (entries_.size() < kCapacity) return;
  auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                 [](const auto& a, const auto& b) { return a.first.second < b.first.second; });
  entries_.erase(oldest);
}

}  // namespace helper::core
