/*
 * Makes the intake's shared record and claims redemption ids: check and insert share one lock, so
 * two threads cannot both claim a remembered id.
 */
#include "points/intake.hpp"

namespace zt::points {

RedemptionIntake new_dedup_state(const platform::Clock& clock) {
  // Division drops the fraction: 1999 ms gives 1.
  const std::int64_t ms = clock.unix_ms();
  return RedemptionIntake{.generation = std::make_shared<Generation>(),
                          .seen_ids = std::make_shared<LockedSeenIds>(kRedemptionIdsKept),
                          .seen_limit = kRedemptionIdsKept,
                          .start_time = ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000)};
}

bool take_redemption_id(const RedemptionIntake& intake, std::string_view id) {
  std::lock_guard lock(intake.seen_ids->mutex);
  return seen_ids_insert(intake.seen_ids->ids, id);
}

}  // namespace zt::points
