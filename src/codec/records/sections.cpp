/*
 * Writes chosen parts of the settings as compact JSON and maps key actions to reward ids. Each
 * function builds its result afresh from its argument alone, so equal input gives equal output.
 */
#include "codec/records/sections.hpp"

#include "codec/records/writers.hpp"

namespace zt::records {

std::string rules_json(const Config& c) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  write_rule_list_compact(c.rules, w);
  return out;
}

std::string ai_sections_json(const Config& c) {
  std::string out;
  json::Writer w(out, json::Form::compact);
  w.begin_array();
  write_ai_action_compact(c.ai.custom, w);
  write_ai_games_compact(c.ai.games, w);
  w.end_array();
  return out;
}

std::string twitch_events_json(const Config& c) {
  std::string out;
  write_twitch_events_compact(c.twitch_events, out);
  return out;
}

std::map<std::string, std::string, std::less<>> action_reward_index(std::span<const KeyActionRef> actions) {
  std::map<std::string, std::string, std::less<>> index;
  for (const auto& [game, action] : actions) {
    std::string key;
    // Game `dota2` with id `a1` gives `dota2:a1`; no game gives `a1`. An empty but present game
    // still adds the colon. `action` must not be null, since it is dereferenced.
    if (game) {
      key.reserve(game->size() + 1 + action->id.size());
      key.append(*game).append(":");
    }
    key += action->id;
    index.insert_or_assign(std::move(key), action->reward.id);
  }
  return index;
}

}  // namespace zt::records
