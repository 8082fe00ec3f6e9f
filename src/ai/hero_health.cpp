/*
 * Keeps the last live health and the time of its latest drop, both guarded by one lock.
 */
#include "ai/hero_health.hpp"

namespace zt::ai {

void HeroHealth::track(std::optional<std::int64_t> health, bool alive, MonoTime now) {
  std::lock_guard lock(mutex_);
  if (health && alive) {
    if (*health < last_health_) damaged_at_ = now;
    last_health_ = *health;
    return;
  }
  // With zero stored, no non-negative reading counts as lower next time.
  last_health_ = 0;
  damaged_at_.reset();
}

bool HeroHealth::recently_damaged(MonoTime now) const {
  std::lock_guard lock(mutex_);
  if (!damaged_at_) return false;
  if (now <= *damaged_at_) return true;
  return now - *damaged_at_ < kFightWindow;
}

}  // namespace zt::ai
