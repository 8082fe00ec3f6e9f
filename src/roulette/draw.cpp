/*
 * Turns option weights into a random choice: weighted_draw takes a number from the thread's
 * generator and hands it to weighted_pick, which is repeatable for a given number.
 */
#include "roulette/draw.hpp"

#include <algorithm>
#include <random>

namespace zt::roulette {

std::uint64_t effective_weight(const records::RouletteOption& option) {
  return option.weight == 0 ? 1 : std::min<std::uint64_t>(option.weight, 100);
}

std::uint64_t random_u64() {
  // One generator per thread needs no lock, and the seeding runs once, at the thread's first draw.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;  // the kernel's random source
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return generator();
}

namespace {

const records::RouletteOption& at(std::span<const records::RouletteOption> options, std::size_t i) {
  return options[i];
}
const records::RouletteOption& at(std::span<const records::RouletteOption* const> options, std::size_t i) {
  return *options[i];
}

template <class Options>
std::size_t pick(Options options, std::uint64_t r) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < options.size(); ++i) total += effective_weight(at(options, i));
  // With weights 1, 0 and 5 the effective ones are 1, 1 and 5, total 7. For r = 9 the rest is 2,
  // less 1 and 1 leaves 0, which is below 5: index 2. An empty list would divide by zero here.
  r %= total;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::uint64_t weight = effective_weight(at(options, i));
    if (r < weight) return i;
    r -= weight;
  }
  return options.size() - 1;
}

}  // namespace

std::size_t weighted_pick(std::span<const records::RouletteOption> options, std::uint64_t r) {
  return pick(options, r);
}

std::size_t weighted_pick(std::span<const records::RouletteOption* const> options, std::uint64_t r) {
  return pick(options, r);
}

std::size_t weighted_draw(std::span<const records::RouletteOption> options) {
  return weighted_pick(options, random_u64());
}

std::size_t weighted_draw(std::span<const records::RouletteOption* const> options) {
  return weighted_pick(options, random_u64());
}

}  // namespace zt::roulette
