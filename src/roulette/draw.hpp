// The roulette's chances: effective weights, the weighted draw, and the random source behind it.
#pragma once

#include <cstdint>
#include <span>

#include "codec/records/settings.hpp"

namespace zt::roulette {

// 1 for a weight of 0 (never "never"), else the weight up to 100.
[[nodiscard]] std::uint64_t effective_weight(const records::RouletteOption& option);

// A uniformly distributed number from a per-thread generator seeded by the system's random source.
[[nodiscard]] std::uint64_t random_u64();

// The option that `r` (any number; taken modulo the total weight) picks among `options` by their
// effective weights, walking them in order. `options` must not be empty.
[[nodiscard]] std::size_t weighted_pick(std::span<const records::RouletteOption> options, std::uint64_t r);

[[nodiscard]] std::size_t weighted_pick(std::span<const records::RouletteOption* const> options,
                                        std::uint64_t r);

// A draw with `random_u64`.
[[nodiscard]] std::size_t weighted_draw(std::span<const records::RouletteOption> options);
[[nodiscard]] std::size_t weighted_draw(std::span<const records::RouletteOption* const> options);

}  // namespace zt::roulette
