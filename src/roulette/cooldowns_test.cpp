/*
 * Checks that copied options stand apart from their source, and that the seconds left round up and
 * stop at 0.
 */
#include "roulette/cooldowns.hpp"

#include <gtest/gtest.h>

namespace zt::roulette {
namespace {

using namespace std::chrono_literals;

// The options are asked for in reverse, so the test also shows that the copies follow the order of
// the pointers.
TEST(RouletteCooldownTable, RouletteCopiesOutliveTheirSource) {
  records::Roulette roulette;
  roulette.options = {{.id = "a", .name = "A", .key = "dota2:tp", .steps = {records::step::Delay{.ms = 5}}},
                      {.id = "b", .name = "B", .cooldown_s = 30}};
  const std::vector<records::RouletteOption> want = roulette.options;
  const auto copies = copy_roulette_entries(
      std::vector<const records::RouletteOption*>{&roulette.options[1], &roulette.options[0]});
  roulette.options.clear();
  EXPECT_EQ(copies, (std::vector<records::RouletteOption>{want[1], want[0]}));
}

TEST(RouletteCooldownTable, CooldownSecondsRoundUpAndStopAtZero) {
  // An hour past the clock's epoch, so a deadline 30 minutes back is still a positive time.
  const auto now = std::chrono::steady_clock::time_point{} + 1h;
  struct Case {
    std::chrono::nanoseconds left;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {200ms, 1}, {1ns, 1}, {1s, 1}, {1s + 1ns, 2}, {90s, 90}, {0ns, 0}, {-1ns, 0}, {-30min, 0},
  };
  for (const auto& k : cases) {
    const RouletteCooldowns cooldowns{{"opt", now + k.left}};
    EXPECT_EQ(roulette_cooldown_seconds(cooldowns, now),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"opt", k.seconds}}))
        << k.left.count() << " ns";
  }
  // Entered as b, a but expected as a, b, since the table is sorted by id.
  const RouletteCooldowns several{{"b", now + 2500ms}, {"a", now - 1s}};
  EXPECT_EQ(roulette_cooldown_seconds(several, now),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 0}, {"b", 3}}));
}

}  // namespace
}  // namespace zt::roulette
