#pragma once
// Per owner process (pid, creation time), the highest generation it has
// presented and the highest one it has stopped or been displaced from, so that
// stale owner requests are recognised.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "core/liveness.h"

namespace helper::core {

struct GenerationWatermark {
  std::uint64_t highest_generation = 0;
  std::uint64_t highest_stopped_generation = 0;
};

class GenerationWatermarks {
 public:
  static constexpr std::size_t kCapacity = 16;
  using LivenessCheck = std::function<Liveness(std::uint32_t pid, std::uint64_t start_time)>;

  // 0 and 0 for an owner never seen.
  GenerationWatermark lookup(std::uint32_t pid, std::uint64_t start_time) const;

  // Raises the owner's watermarks; a new owner in a full table first evicts
  // every gone owner, then, if still full, the one with the smallest start time.
  void record(std::uint32_t pid, std::uint64_t start_time, std::uint64_t generation, bool stopped,
              const LivenessCheck& liveness);

  std::size_t size() const { return entries_.size(); }
  bool contains(std::uint32_t pid, std::uint64_t start_time) const { return entries_.count({pid, start_time}) != 0; }

 private:
  void make_room(const LivenessCheck& liveness);

  std::map<std::pair<std::uint32_t, std::uint64_t>, GenerationWatermark> entries_;
};

}  // namespace helper::core
