// The default records that hold more than their members' own initialisers: the configuration a new
// user gets, its sample rules and the sections whose defaults have a function of their own.
//
// `config_default`, `default_rules` and `music_config_default` translate texts in the interface
// language current at the moment they run, and translate again on every call: nothing is cached, so
// a default built after a language switch carries the new language. None of them can fail.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "codec/records/settings.hpp"

namespace zt::records {

[[nodiscard]] Config config_default();
[[nodiscard]] std::vector<Rule> default_rules();
[[nodiscard]] Tts tts_default();
[[nodiscard]] TtsCommand tts_command_default();
[[nodiscard]] MusicConfig music_config_default();
[[nodiscard]] Roulette roulette_default();
[[nodiscard]] TwitchEvents twitch_events_default();

// The default of a points source: translates its reward title and prompt, like the music default.
[[nodiscard]] PointsSource points_source_default();

// A rule as the sample rules are made: disabled, a 30 s cooldown, the default reward.
[[nodiscard]] Rule new_rule(std::string id, std::string name, double amount, std::vector<Step> steps);

[[nodiscard]] std::vector<std::string> to_owned_strings(std::initializer_list<std::string_view> texts);

}  // namespace zt::records
