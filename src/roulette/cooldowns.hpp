// The roulette's cooldown table as the rest of the program reads it, and owned copies of options.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/records/settings.hpp"

namespace zt::roulette {

// Owned copies of the options, steps and all, so a spin can go on after the settings lock is gone.
[[nodiscard]] std::vector<records::RouletteOption> copy_roulette_entries(
    std::span<const records::RouletteOption* const> options);

using RouletteCooldowns = std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>;

// Per option id, the whole seconds until its deadline, rounded up (0.2 s left shows as 1), and 0 once
// the deadline has passed.
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> roulette_cooldown_seconds(
    const RouletteCooldowns& cooldowns, std::chrono::steady_clock::time_point now);

}  // namespace zt::roulette
