// Whether the Dota 2 hero is in a fight: the hero's health as the game-state listener last saw it
// and when it last dropped. One record per process, inside the AiState.
//
// Thread rules: any thread; the record has a lock of its own, never held with another.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zt::ai {

class HeroHealth {
 public:
  using MonoTime = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kFightWindow{8};

  // A live hero whose health fell since the last document marks a drop now; a dead hero or a
  // document without a whole-number health forgets everything, so the first health after a
  // respawn is never a drop.
  void track(std::optional<std::int64_t> health, bool alive, MonoTime now);
  // A drop less than 8 s before `now` (a clock behind the drop counts as no time passed).
  [[nodiscard]] bool recently_damaged(MonoTime now) const;

 private:
  mutable std::mutex mutex_;
  std::int64_t last_health_ = 0;
  std::optional<MonoTime> damaged_at_;
};

}  // namespace zt::ai
