/*
 * Copies settings records by returning the argument by value, which leaves the work to each
 * record's own copy constructor. SettingsStore calls the functions for the whole settings, the
 * music and the Twitch events while holding its mutex, so they must stay free of locks.
 */
#include "shared/config/snapshots.hpp"

namespace zt::config {

using namespace records;

Config clone_config(const Config& c) {
  return c;
}
MusicConfig clone_music_config(const MusicConfig& m) {
  return m;
}
TwitchEvents clone_twitch_events(const TwitchEvents& t) {
  return t;
}

std::vector<Rule> clone_rule_list(const std::vector<Rule>& list) {
  return list;
}
std::vector<AiAction> clone_ai_action_list(const std::vector<AiAction>& list) {
  return list;
}
std::vector<Group> clone_group_list(const std::vector<Group>& list) {
  return list;
}
std::vector<RouletteOption> clone_roulette_option_list(const std::vector<RouletteOption>& list) {
  return list;
}
std::vector<TtsCommand> clone_tts_command_list(const std::vector<TtsCommand>& list) {
  return list;
}
std::vector<Step> clone_step_list(const std::vector<Step>& list) {
  return list;
}

}  // namespace zt::config
