/*
 * Copies chosen options out by value and turns the table of cooldown deadlines into whole seconds
 * left.
 */
#include "roulette/cooldowns.hpp"

namespace zt::roulette {

std::vector<records::RouletteOption> copy_roulette_entries(
    std::span<const records::RouletteOption* const> options) {
  std::vector<records::RouletteOption> out;
  out.reserve(options.size());
  for (const records::RouletteOption* option : options) out.push_back(*option);
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> roulette_cooldown_seconds(
    const RouletteCooldowns& cooldowns, std::chrono::steady_clock::time_point now) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  out.reserve(cooldowns.size());
  // The map is ordered by id, so the result is too.
  for (const auto& [id, deadline] : cooldowns) {
    std::uint64_t seconds = 0;
    // A passed deadline shows 0 rather than a negative count.
    if (deadline > now) {
      // Rounded up, so an option that is still cooling does not show 0: 2500 ms left gives 3.
      seconds = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(deadline - now).count());
    }
    out.emplace_back(id, seconds);
  }
  return out;
}

}  // namespace zt::roulette
