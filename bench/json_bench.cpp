// Throughput of the JSON codec over a settings-like document of about 1 MiB: parsing into a value
// tree, skipping it as a foreign value, and writing it compact and indented.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "codec/json/parse.hpp"
#include "codec/json/text_reader.hpp"
#include "codec/json/value.hpp"
#include "codec/json/writer.hpp"

namespace zt::json {
namespace {

// One pseudo-random value tree and its two texts are each built once, on first use, and shared by
// the five benchmarks. Parsing and skipping read the texts, while writing starts from the tree.
// Each benchmark fetches its input before its timed loop, so building it is not measured.
// Throughput counts the bytes of the form being handled, so compact and indented rates rest on
// different sizes.
constexpr std::size_t document_size = 1 << 20;

// Records shaped like the program's rules and actions: strings with Cyrillic letters and escapes,
// integers, doubles, flags, nested lists and objects.
Value settings_record(std::mt19937& random, int index) {
  static const char* const words[] = {"\xd0\xb2\xd0\xb7\xd1\x80\xd1\x8b\xd0\xb2", "boom",
                                      "\xd0\xbf\xd1\x80\xd1\x8b\xd0\xb6\xd0\xbe\xd0\xba", "jump", "spin"};
  auto word = [&] { return std::string(words[random() % 5]); };
  Value record = Value::object();
  record.set("id", "rule-" + std::to_string(index));
  record.set("enabled", random() % 2 == 0);
  // The quotes and the newline make the writer escape and the parser unescape in every record.
  record.set("name", "\xd0\x9f\xd1\x80\xd0\xb0\xd0\xb2\xd0\xb8\xd0\xbb\xd0\xbe \xe2\x84\x96" +
                         std::to_string(index) + " \"" + word() + "\"\n");
  record.set("min_amount", static_cast<double>(random() % 100000) / 100.0);
  record.set("gap_ms", static_cast<std::uint64_t>(random() % 5000));
  // Dividing by seven mostly gives fractions with no short decimal form, which are harder to print
  // than the hundredths above.
  record.set("hold_s", static_cast<float>(random() % 1000) / 7.0f);
  // The cast to signed comes before the negation; the result runs from -1 to -1000 and is never
  // zero.
  record.set("offset", -static_cast<std::int64_t>(random() % 1000) - 1);
  Value list = Value::array();
  // Zero to five words, so some records hold an empty list.
  for (unsigned i = random() % 6; i > 0; --i) list.push(word());
  record.set("words", std::move(list));
  Value steps = Value::array();
  for (unsigned i = 1 + random() % 3; i > 0; --i) {
    Value step = Value::object();
    step.set("kind", "key");
    step.set("code", "Key" + std::string(1, static_cast<char>('A' + random() % 26)));
    step.set("for_s", static_cast<double>(random() % 100) / 10.0);
    step.set("mods", Value(Array{Value("ctrl"), Value("shift")}));
    steps.push(std::move(step));
  }
  record.set("steps", std::move(steps));
  Value who = Value::object();
  who.set("everyone", false);
  who.set("subscribers", true);
  who.set("min_sub_months", static_cast<std::uint64_t>(random() % 24));
  who.set("users", Value(Array{Value("streamer_fan"),
                               Value("\xd0\xb7\xd1\x80\xd0\xb8\xd1\x82\xd0\xb5\xd0\xbb\xd1\x8c")}));
  record.set("who", std::move(who));
  return record;
}

// The fixed seed gives the same tree in every run, so results can be compared.
const Value& document() {
  static const Value doc = [] {
    std::mt19937 random(7);
    Value root = Value::object();
    root.set("paused", false);
    root.set("rules", Value::array());
    // This reference stays good because the loop below only pushes into the list and adds nothing
    // to `root` itself.
    Value& rules = *root.find("rules");
    // The size check writes out the whole tree, so it is made once per 20 records. The indented
    // text ends at or just above the limit, by less than one batch, and the compact text is
    // smaller.
    for (int i = 0; json_value_to_pretty_string(root).size() < document_size;) {
      for (int batch = 0; batch < 20; ++batch) rules.push(settings_record(random, i++));
    }
    return root;
  }();
  return doc;
}

const std::string& indented_text() {
  static const std::string text = json_value_to_pretty_string(document());
  return text;
}

const std::string& compact_text() {
  static const std::string text = json_value_to_string(document());
  return text;
}

void parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // The tree is destroyed at the end of each pass, so freeing it is part of the measured time.
    auto v = parse_json(text);
    if (!v) state.SkipWithError(v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseIndented(benchmark::State& state) {
  parse(state, indented_text());
}
void BM_ParseCompact(benchmark::State& state) {
  parse(state, compact_text());
}

void BM_SkipIndented(benchmark::State& state) {
  const std::string& text = indented_text();
  for (auto _ : state) {
    // A reader moves forward through its text, so each pass needs a new one.
    JsonTextReader r(text);
    auto skipped = r.skip_value();
    if (!skipped) state.SkipWithError(skipped.error().to_string().c_str());
    benchmark::DoNotOptimize(r.position());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void write(benchmark::State& state, Form form) {
  const Value& doc = document();
  std::size_t size = 0;
  for (auto _ : state) {
    // A new string each time makes its growth part of the cost of writing.
    std::string out;
    Writer w(out, form);
    w.value(doc);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_WriteCompact(benchmark::State& state) {
  write(state, Form::compact);
}
void BM_WriteIndented(benchmark::State& state) {
  write(state, Form::indented);
}

BENCHMARK(BM_ParseIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkipIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteIndented)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt::json

BENCHMARK_MAIN();
