/*
 * Binds the generic record templates to concrete types, so callers can write settings without
 * instantiating descriptor code themselves. Text functions hand the caller's writer to
 * `write_record`, `write_json` or `write_step`, which append to it and recurse through nested
 * members, while value functions build a new json::Value from the same descriptors. Since the form
 * belongs to the writer, the paired names share one body, except for Config, where the pair
 * differs by audience. No state is kept between calls.
 */
#include "codec/records/writers.hpp"

#include "codec/records/write_generic.hpp"

namespace zt::records {

// The audience travels down through every nested record, so `twitch_auth` is stored with its
// tokens here unless it is shared.
void write_config_pretty(const Config& c, json::Writer& w) {
  write_record(w, c, Audience::file);
}
void write_config_compact(const Config& c, json::Writer& w) {
  // The audience must be named here: `write_record` defaults to Audience::file, which would put
  // unshared Twitch tokens into the page's text.
  write_record(w, c, Audience::page);
}
void write_config_field_compact(std::string_view name, const Config& c, json::Writer& w) {
  // The caller must have an object open, because the key and its value are appended as one member.
  w.key(name);
  write_config_compact(c, w);
}
json::Value config_to_value(const Config& c) {
  // `record_to_value` uses Audience::file, so the result may hold sign-in tokens and is no
  // substitute for the page's copy.
  return record_to_value(c);
}

void write_ai_action_compact(const std::vector<AiAction>& list, json::Writer& w) {
  write_json(w, list);
}
void write_ai_action_pretty(const std::vector<AiAction>& list, json::Writer& w) {
  write_json(w, list);
}
void write_ai_games_compact(const std::map<std::string, std::vector<AiAction>, std::less<>>& games,
                            json::Writer& w) {
  // Map keys become member names in the map's own order, so insertion order does not affect the
  // text.
  write_json(w, games);
}
void write_rule_list_compact(const std::vector<Rule>& list, json::Writer& w) {
  write_json(w, list);
}
void write_twitch_events_compact(const TwitchEvents& t, std::string& out) {
  // The caller passes a string instead of a writer, so the form is fixed here.
  json::Writer w(out, json::Form::compact);
  write_record(w, t);
}

void write_reward_compact(const Reward& r, json::Writer& w) {
  write_record(w, r);
}
void write_reward_pretty(const Reward& r, json::Writer& w) {
  write_record(w, r);
}
void write_rule_compact(const Rule& r, json::Writer& w) {
  write_record(w, r);
}
void write_rule_pretty(const Rule& r, json::Writer& w) {
  write_record(w, r);
}
void write_music_config_compact(const MusicConfig& m, json::Writer& w) {
  write_record(w, m);
}
void write_music_config_pretty(const MusicConfig& m, json::Writer& w) {
  write_record(w, m);
}
void write_donation_source_compact(const DonationSource& d, json::Writer& w) {
  write_record(w, d);
}
void write_donation_source_pretty(const DonationSource& d, json::Writer& w) {
  write_record(w, d);
}
void write_points_source_compact(const PointsSource& p, json::Writer& w) {
  write_record(w, p);
}
void write_points_source_pretty(const PointsSource& p, json::Writer& w) {
  write_record(w, p);
}
void write_chat_source_compact(const ChatSource& c, json::Writer& w) {
  write_record(w, c);
}
void write_chat_source_pretty(const ChatSource& c, json::Writer& w) {
  write_record(w, c);
}
void write_overlay_look_compact(const OverlayLook& o, json::Writer& w) {
  write_record(w, o);
}
void write_overlay_look_pretty(const OverlayLook& o, json::Writer& w) {
  write_record(w, o);
}
void write_event_action_compact(const EventAction& e, json::Writer& w) {
  write_record(w, e);
}
void write_event_action_pretty(const EventAction& e, json::Writer& w) {
  write_record(w, e);
}

void write_step_compact(const Step& s, json::Writer& w) {
  // A step holds one of several alternatives, so it needs `write_step` to put "kind" before the
  // active one's members.
  write_step(w, s);
}
void write_step_pretty(const Step& s, json::Writer& w) {
  write_step(w, s);
}
json::Value step_to_value(const Step& s) {
  return step_value(s);
}

json::Value reward_to_value(const Reward& r) {
  return record_to_value(r);
}
json::Value rule_to_value(const Rule& r) {
  return record_to_value(r);
}
json::Value who_to_value(const Who& w) {
  return record_to_value(w);
}
json::Value streak_to_value(const Streak& s) {
  return record_to_value(s);
}
json::Value tutor_to_value(const Tutor& t) {
  return record_to_value(t);
}
json::Value tts_to_value(const Tts& t) {
  return record_to_value(t);
}
json::Value tts_command_to_value(const TtsCommand& t) {
  return record_to_value(t);
}
json::Value music_config_to_value(const MusicConfig& m) {
  return record_to_value(m);
}
json::Value donation_source_to_value(const DonationSource& d) {
  return record_to_value(d);
}
json::Value points_source_to_value(const PointsSource& p) {
  return record_to_value(p);
}
json::Value chat_source_to_value(const ChatSource& c) {
  return record_to_value(c);
}
json::Value overlay_look_to_value(const OverlayLook& o) {
  return record_to_value(o);
}
// `min_confidence` differs between forms: 0.6 in text becomes 0.6000000238418579 here.
json::Value ai_to_value(const Ai& a) {
  return record_to_value(a);
}
// An unset `then_click` is absent from the object, while one set to "" stays as an empty string.
json::Value ai_action_to_value(const AiAction& a) {
  return record_to_value(a);
}
json::Value group_to_value(const Group& g) {
  return record_to_value(g);
}
json::Value roulette_to_value(const Roulette& r) {
  return record_to_value(r);
}
json::Value roulette_option_to_value(const RouletteOption& o) {
  return record_to_value(o);
}
json::Value twitch_events_to_value(const TwitchEvents& t) {
  return record_to_value(t);
}
json::Value event_action_to_value(const EventAction& e) {
  return record_to_value(e);
}
json::Value match_mode_to_value(MatchMode m) {
  // An enum has no members, so the value is a bare string, such as "range".
  return json::Value(enum_name(m));
}

}  // namespace zt::records
