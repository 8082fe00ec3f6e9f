// The named writers of the settings records: config.json (indented), the main window's copy
// (compact), the value form, and the lists and maps that other parts write on their own.
//
// A text writer appends to the json::Writer it is given, in that writer's form, where a value
// belongs (at the top, as an array element, or after a key). The `_compact` and `_pretty` names are
// the same writer under the name each caller knows; the form is the writer's. Writers cannot fail:
// they append to memory. Value builders return a new value whose objects keep their members sorted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "codec/json/value.hpp"
#include "codec/json/writer.hpp"
#include "codec/records/settings.hpp"
#include "codec/records/step.hpp"

namespace zt::records {

// ---- Config ----

// config.json: the whole record, indented, from depth 0. `token` is never written, `token_sealed`
// only when set; `twitch_auth` in its stored form (tokens blank when `shared`).
void write_config_pretty(const Config& c, json::Writer& w);
// The main window's copy (the "config" event): compact, no `token`, and the Twitch tokens blank
// whatever `shared` says, because a page never receives them.
void write_config_compact(const Config& c, json::Writer& w);
// `write_config_compact` as the member `name` of an object the caller is writing.
void write_config_field_compact(std::string_view name, const Config& c, json::Writer& w);
// The value form: the base of the load-time merge. Tokens as in config.json.
[[nodiscard]] json::Value config_to_value(const Config& c);

// ---- sections and their lists ----

void write_ai_action_compact(const std::vector<AiAction>& list, json::Writer& w);
void write_ai_action_pretty(const std::vector<AiAction>& list, json::Writer& w);
void write_ai_games_compact(const std::map<std::string, std::vector<AiAction>, std::less<>>& games,
                            json::Writer& w);
void write_rule_list_compact(const std::vector<Rule>& list, json::Writer& w);
// Appends the compact object of the Twitch-event actions to `out`.
void write_twitch_events_compact(const TwitchEvents& t, std::string& out);

// ---- single records in the text forms ----

void write_reward_compact(const Reward& r, json::Writer& w);
void write_reward_pretty(const Reward& r, json::Writer& w);
void write_rule_compact(const Rule& r, json::Writer& w);
void write_rule_pretty(const Rule& r, json::Writer& w);
void write_music_config_compact(const MusicConfig& m, json::Writer& w);
void write_music_config_pretty(const MusicConfig& m, json::Writer& w);
void write_donation_source_compact(const DonationSource& d, json::Writer& w);
void write_donation_source_pretty(const DonationSource& d, json::Writer& w);
void write_points_source_compact(const PointsSource& p, json::Writer& w);
void write_points_source_pretty(const PointsSource& p, json::Writer& w);
void write_chat_source_compact(const ChatSource& c, json::Writer& w);
void write_chat_source_pretty(const ChatSource& c, json::Writer& w);
void write_overlay_look_compact(const OverlayLook& o, json::Writer& w);
void write_overlay_look_pretty(const OverlayLook& o, json::Writer& w);
void write_event_action_compact(const EventAction& e, json::Writer& w);
void write_event_action_pretty(const EventAction& e, json::Writer& w);

// ---- steps ----

void write_step_compact(const Step& s, json::Writer& w);
void write_step_pretty(const Step& s, json::Writer& w);
// An object like any other: its members sorted, so "kind" is not first.
[[nodiscard]] json::Value step_to_value(const Step& s);

// ---- value forms ----

[[nodiscard]] json::Value reward_to_value(const Reward& r);
[[nodiscard]] json::Value rule_to_value(const Rule& r);
[[nodiscard]] json::Value who_to_value(const Who& w);
[[nodiscard]] json::Value streak_to_value(const Streak& s);
[[nodiscard]] json::Value tutor_to_value(const Tutor& t);
[[nodiscard]] json::Value tts_to_value(const Tts& t);
[[nodiscard]] json::Value tts_command_to_value(const TtsCommand& t);
[[nodiscard]] json::Value music_config_to_value(const MusicConfig& m);
[[nodiscard]] json::Value donation_source_to_value(const DonationSource& d);
[[nodiscard]] json::Value points_source_to_value(const PointsSource& p);
[[nodiscard]] json::Value chat_source_to_value(const ChatSource& c);
[[nodiscard]] json::Value overlay_look_to_value(const OverlayLook& o);
[[nodiscard]] json::Value ai_to_value(const Ai& a);
[[nodiscard]] json::Value ai_action_to_value(const AiAction& a);
[[nodiscard]] json::Value group_to_value(const Group& g);
[[nodiscard]] json::Value roulette_to_value(const Roulette& r);
[[nodiscard]] json::Value roulette_option_to_value(const RouletteOption& o);
[[nodiscard]] json::Value twitch_events_to_value(const TwitchEvents& t);
[[nodiscard]] json::Value event_action_to_value(const EventAction& e);
[[nodiscard]] json::Value match_mode_to_value(MatchMode m);
// `auth_to_value` and `auth_to_stored_value` are declared with the descriptors.

}  // namespace zt::records
