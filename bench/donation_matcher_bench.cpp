// The donation matcher over 5000 key actions (general and one game's, Cyrillic and Latin trigger
// words, assorted prices) and a 300-character donation text: the time a donation holds up the
// connection thread before its key is queued.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ai/catalogue.hpp"
#include "ai/services.hpp"
#include "core/unicode_text.hpp"
#include "donations/matcher.hpp"

namespace zt::donations {
namespace {

constexpr int kActions = 5000;

records::Config settings(std::mt19937& random) {
  static const char* const words[] = {"прыжок", "jump",  "присядь", "crouch", "граната", "grenade",
                                      "тп",     "blink", "ульта",   "ult",    "стоп",    "бегом"};
  records::Config c;
  c.game = "dota2";
  c.ai.cooldown_s = 0;
  for (int i = 0; i < kActions; ++i) {
    records::AiAction a;
    a.id = "act" + std::to_string(i);
    a.enabled = random() % 10 != 0;
    a.amount_on = random() % 2 == 0;
    a.require_both = random() % 8 == 0;
    a.min_amount = static_cast<double>(100 + random() % 5000);
    a.words = std::string(words[random() % 12]) + std::to_string(i) + ", " + words[random() % 12] + "_" +
              std::to_string(i);
    a.code = "KeyF";
    (i % 2 == 0 ? c.ai.custom : c.ai.games["dota2"]).push_back(std::move(a));
  }
  return c;
}

// 300 characters of a chatty Russian donation that names no action.
std::string donation_text() {
  std::string text;
  const std::string piece = "Привет, стример! Не прыгай, пожалуйста, а лучше сделай что-нибудь смешное. ";
  while (zt::scalar_count(text) + zt::scalar_count(piece) <= 300) text += piece;
  while (zt::scalar_count(text) < 300) text += "!";
  return text;
}

void run(benchmark::State& state, double amount, const std::string& text) {
  std::mt19937 random(7);
  const records::Config config = settings(random);
  ai::AiState ai_state("/nonexistent");
  ai_state.set_games_list({{"dota2", "Dota 2", {"dota2.exe"}, 1}});
  std::size_t queued = 0;
  ai::AiServices game{
      ai_state, [](std::string_view, const std::string&) {}, [] { return std::string(); },
      [&](const records::Config&, records::Rule, const std::string&, std::uint32_t, bool) { ++queued; }};
  MatcherServices matcher{game, {}, {}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(fire_donation(matcher, config, amount, text, "viewer", 0, false));
  }
  state.counters["queued"] = static_cast<double>(queued);
}

// Nothing named, no price: the words, the price filter and every explanation run.
void NamesNothing(benchmark::State& state) {
  run(state, 99.5, donation_text());
}
// The same text naming one action at the end: found by its words.
void NamesOneAction(benchmark::State& state) {
  run(state, 6000, donation_text() + " jump_4242");
}

BENCHMARK(NamesNothing)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(NamesOneAction)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zt::donations

BENCHMARK_MAIN();
