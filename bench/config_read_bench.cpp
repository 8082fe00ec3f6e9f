// Throughput of the settings readers over a config.json of about 1 MiB holding 2000 key actions:
// straight from the text, from a borrowed value tree, and, for comparison, parsing the text into a
// tree and reading that. The text reader reads in one pass and should beat parse-then-read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "codec/json/parse.hpp"
#include "codec/json/value.hpp"
#include "codec/json/writer.hpp"
#include "codec/read/readers.hpp"

namespace zt::read {
namespace {

using json::Array;
using json::Value;

// Sets the size of the input and is also the count ConfigFromText expects back, so the two stay in
// step.
constexpr int action_count = 2000;

// Each call takes the same number of draws from the generator, in statement order. Adding,
// removing or moving a draw changes the values of everything built after it, and so the text that
// the timings are taken over.
Value key_action(std::mt19937& random, int index) {
  static const char* const keys[] = {"KeyF", "KeyQ", "Space", "Mouse1", "Digit4"};
  // Besides plain words, the list has UTF-8 text outside ASCII and a phrase with quotes, which
  // JSON must escape, so the string reading covers more than plain ASCII.
  static const char* const words[] = {"\xd0\xb1\xd0\xb0\xd0\xbc", "jump",
                                      "\xd0\xbf\xd1\x80\xd1\x8b\xd0\xb6\xd0\xbe\xd0\xba", "spin, flip",
                                      "drop \"all\""};
  Value a = Value::object();
  a.set("id", "a-" + std::to_string(index));
  a.set("enabled", random() % 2 == 0);
  // Whole hundredths from 0 to 999.99: a draw ending in 12345 becomes 123.45.
  a.set("min_amount", static_cast<double>(random() % 100000) / 100.0);
  a.set("code", keys[random() % 5]);
  a.set("mods", Value(Array{Value("ctrl"), Value("shift")}));
  // Dividing by seven gives mostly fractions with no short decimal form, such as 100 / 7 =
  // 14.2857..., so these numbers are longer to read than the amounts.
  a.set("hold_s", static_cast<float>(random() % 1000) / 7.0f);
  a.set("repeat", static_cast<std::uint64_t>(1 + random() % 5));
  a.set("gap_ms", static_cast<std::uint64_t>(random() % 5000));
  a.set("for_s", 0.0f);
  // About a third of the actions carry this key and the rest leave it out. The draw is made either
  // way, so the later fields do not shift.
  if (random() % 3 == 0) a.set("then_click", "Mouse1");
  a.set("manual", false);
  a.set("custom_name", "\xd0\x94\xd0\xb5\xd0\xb9\xd1\x81\xd1\x82\xd0\xb2\xd0\xb8\xd0\xb5 \xe2\x84\x96" +
                           std::to_string(index));
  a.set("group", "g-" + std::to_string(index % 7));
  a.set("amount_on", true);
  a.set("amount_mode", random() % 2 == 0 ? "exact" : "min");
  a.set("amount_to", 0.0);
  a.set("words", words[random() % 5]);
  a.set("require_both", false);
  a.set("points_on", random() % 4 == 0);
  Value reward = Value::object();
  reward.set("id", "");
  reward.set("title", "\xd0\x9d\xd0\xb0\xd0\xb3\xd1\x80\xd0\xb0\xd0\xb4\xd0\xb0 " + std::to_string(index));
  reward.set("cost", static_cast<std::uint64_t>(1000));
  reward.set("prompt", "");
  a.set("reward", std::move(reward));
  a.set("points_cooldown_s", static_cast<std::uint64_t>(random() % 60));
  a.set("extra", Value::array());
  a.set("block_input", false);
  return a;
}

// Built on the first call and kept for the life of the program, so the benchmarks share one text
// and may hold a reference to it. They call this before their timed loops, which keeps the
// building out of the figures. The fixed seed gives the same draws on each run.
const std::string& config_text() {
  static const std::string text = [] {
    std::mt19937 random(11);
    Value root = Value::object();
    root.set("paused", false);
    root.set("game", "dota2");
    Value ai = Value::object();
    ai.set("enabled", true);
    Value custom = Value::array();
    for (int i = 0; i < action_count; ++i) custom.push(key_action(random, i));
    ai.set("custom", std::move(custom));
    root.set("ai", std::move(ai));
    // The indented form, so the whitespace the parser has to skip counts towards the bytes
    // processed.
    return json::json_value_to_pretty_string(root);
  }();
  return text;
}

void ConfigFromText(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    auto config = config_from_text(text);
    // Checking the count as well as success keeps a reader that drops actions from passing as a
    // fast one.
    if (!config || config->ai.custom.size() != action_count) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The parsing share of the two parse-then-read runs. The tree is a local of the loop body, so
// freeing it is timed too.
void ParseOnly(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    auto tree = json::parse_json(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ParseThenReadBorrowed(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    auto tree = json::parse_json(text);
    // The tree is a named local declared before the config, so it is still alive when the config
    // is destroyed.
    auto config = read_config_value_ref(*tree);
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ParseThenReadOwned(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    // Here the tree is a temporary that is gone by the end of this statement, so its release falls
    // inside the timing and nothing can read it afterwards.
    auto config = read_config_value(*json::parse_json(text));
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The borrowed reader alone, over a tree parsed once; bytes are those of the text the tree came from.
void ReadBorrowedValue(benchmark::State& state) {
  const std::string& text = config_text();
  // One const tree serves all iterations, which works because the borrowed reader leaves it
  // unchanged.
  const Value tree = *json::parse_json(text);
  for (auto _ : state) {
    auto config = read_config_value_ref(tree);
    if (!config) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Reports the exact input size, so a change in the generated text shows beside the timings.
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

BENCHMARK(ConfigFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseThenReadBorrowed)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseThenReadOwned)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBorrowedValue)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt::read

BENCHMARK_MAIN();
