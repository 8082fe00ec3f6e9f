// The channel-points intake's shared records: the restart counter of the EventSub loops, the ids of
// the redemptions already handled, the program's start time (the poll's lower bound), and the poll's
// flags. The State keeps one of each from set-up to exit.
//
// Thread rules: any thread. The generation and the flags are atomic; the seen ids are taken under
// their own lock, held only for one check-and-insert.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/generation.hpp"
#include "core/seen_ids.hpp"
#include "platform/clock.hpp"

namespace zt::points {

inline constexpr std::size_t kRedemptionIdsKept = 1000;

struct LockedSeenIds {
  explicit LockedSeenIds(std::size_t most) : ids(most) {}
  std::mutex mutex;
  SeenIds ids;
};

struct RedemptionIntake {
  // Raised by every `restart_points`; shared with the EventSub threads.
  std::shared_ptr<Generation> generation;
  std::shared_ptr<LockedSeenIds> seen_ids;
  std::size_t seen_limit = kRedemptionIdsKept;
  // Whole Unix seconds at the start; 0 for a clock set before 1970.
  std::uint64_t start_time = 0;
};

// An empty set of 1000, generation 0, and the wall clock's time now.
[[nodiscard]] RedemptionIntake new_dedup_state(const platform::Clock& clock);

// True when the id is new to the intake (and is now remembered); an empty id is always new.
[[nodiscard]] bool take_redemption_id(const RedemptionIntake& intake, std::string_view id);

struct PointsFlags {
  // Set by the call that starts the poll thread; it starts once per process.
  std::atomic<bool> poll_started{false};
  // A request for a poll at the next tick (the chat relay saw a gap).
  std::atomic<bool> poll_requested{false};
};

}  // namespace zt::points
