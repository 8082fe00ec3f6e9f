/*
 * Builds the default records from their parts: `config_default` calls the section functions, and
 * the voice and music sections call the ones for their nested records. Texts of the interface
 * language pass through `default_text`, which asks the installed source or, with none installed,
 * returns the key. The pointer to that source is the only shared state, so a default built before
 * a source is installed keeps bare keys.
 */
#include "codec/records/defaults.hpp"

#include <atomic>

#include "codec/records/default_texts.hpp"

namespace zt::records {

namespace {

// Constant-initialised, so a source installed by another file's static initialiser is not reset to
// null when this file is initialised.
constinit std::atomic<DefaultTextSource> text_source{nullptr};

// The source is asked anew for every text, so that each translation uses the language current at
// that moment, as every other reader of the language does.
std::string translate(std::string_view key) {
  return default_text(key);
}

step::Key sample_key(std::string code, std::vector<std::string> mods) {
  return step::Key{.code = std::move(code),
                   .mods = std::move(mods),
                   .hold_ms = 40,
                   .repeat = 1,
                   .gap_ms = 60,
                   .for_s = 0.0f};
}

}  // namespace

void set_default_text_source(DefaultTextSource source) noexcept {
  text_source.store(source);
}

std::string default_text(std::string_view key) {
  // Loaded once, so the null test and the call see the same pointer even if another thread swaps
  // the source in between.
  const DefaultTextSource source = text_source.load();
  return source ? source(key) : std::string(key);
}

Rule new_rule(std::string id, std::string name, double amount, std::vector<Step> steps) {
  Rule r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.enabled = false;
  r.trigger = Trigger::donation;
  r.reward = Reward{};
  r.mode = MatchMode::exact;
  r.amount = amount;
  r.amount_to = 0.0;
  r.cooldown_s = 30;
  r.steps = std::move(steps);
  r.block_input = false;
  return r;
}

std::vector<std::string> to_owned_strings(std::initializer_list<std::string_view> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (auto t : texts) out.emplace_back(t);
  return out;
}

std::vector<Rule> default_rules() {
  std::vector<Rule> rules;
  rules.reserve(3);
  rules.push_back(new_rule("r-stop", translate("rules.default.stop"), 100.0, {sample_key("KeyS", {})}));
  rules.push_back(new_rule("r-dark", translate("rules.default.dark"), 300.0,
                           {step::Dim{.level = 92, .color = "#000000", .seconds = 10.0f}}));
  // One value is copied into both places, so the two presses stay identical around the 3000 ms
  // delay.
  const auto alt_tab = sample_key("Tab", to_owned_strings({"alt"}));
  rules.push_back(new_rule("r-alttab", "Alt+Tab", 500.0, {alt_tab, step::Delay{.ms = 3000}, alt_tab}));
  return rules;
}

TtsCommand tts_command_default() {
  return TtsCommand{};
}

Tts tts_default() {
  Tts t;
  // `Describe<Tts>` starts from this list of one command, so `{}` reads as one command, not none.
  t.commands = {tts_command_default()};
  return t;
}

PointsSource points_source_default() {
  PointsSource p;
  p.title = translate("music.reward_title");
  p.prompt = translate("music.reward_prompt");
  return p;
}

MusicConfig music_config_default() {
  MusicConfig m;
  m.points = points_source_default();
  return m;
}

Roulette roulette_default() {
  return Roulette{};
}

TwitchEvents twitch_events_default() {
  return TwitchEvents{};
}

Config config_default() {
  Config c;
  c.rules = default_rules();
  c.tts = tts_default();
  c.music = music_config_default();
  c.roulette = roulette_default();
  c.twitch_events = twitch_events_default();
  return c;
}

}  // namespace zt::records
