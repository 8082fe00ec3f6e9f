/*
 * Lists and looks up the configured key actions, names them for people and for the intent service,
 * and works out which game is in play. General actions come first and have no game; a game's own
 * actions carry its id, and the two are told apart in text as "jump" and "dota2:jump". The lists
 * and references point into the config they were made from, so it must outlive them and its action
 * lists must not change meanwhile.
 */
#include "ai/key_actions.hpp"

#include "codec/json/writer.hpp"

namespace zt::ai {
namespace {

// Maps the 26 ASCII capitals and leaves other bytes alone, so it does not depend on the locale and
// does not alter UTF-8 text.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The ending is matched in any case: "Game.EXE" gives "Game". The result is a view into the
// argument.
std::string_view without_exe(std::string_view name) {
  if (name.size() >= 4 && iequals_ascii(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
  return name;
}

}  // namespace

// `game` is bound by reference to the map's own key, so the view stored in the result stays valid
// after the loop; a copied key would leave it dangling.
std::vector<KeyActionRef> all_key_actions(const records::Config& config) {
  std::vector<KeyActionRef> out;
  for (const auto& a : config.ai.custom) out.push_back({std::nullopt, &a});
  for (const auto& [game, list] : config.ai.games) {
    for (const auto& a : list) out.push_back({std::string_view(game), &a});
  }
  return out;
}

// An unknown game adds nothing, leaving the general actions. Disabled actions are included, so
// callers filter for themselves.
std::vector<const records::AiAction*> collect_key_actions(const records::Config& config,
                                                          const std::optional<std::string>& game) {
  std::vector<const records::AiAction*> out;
  for (const auto& a : config.ai.custom) out.push_back(&a);
  if (game) {
    if (auto it = config.ai.games.find(*game); it != config.ai.games.end()) {
      for (const auto& a : it->second) out.push_back(&a);
    }
  }
  return out;
}

std::string qualified_id(const KeyActionRef& ref) {
  if (!ref.game) return ref.action->id;
  return std::string(*ref.game) + ":" + ref.action->id;
}

// Splits at the first colon, so "a:b:c" gives "a" and "b:c". Without a colon there is no first
// part; with a leading one it is present but empty.
std::pair<std::optional<std::string_view>, std::string_view> split_once_colon(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return {std::nullopt, text};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string action_label(const records::AiAction& action) {
  return action.custom_name.empty() ? action.id : action.custom_name;
}

// The custom name wins over the game's name for the action, and the bare id is the last resort.
std::string action_display_name_for_game(const AiState& ai, const std::optional<std::string>& game,
                                         const records::AiAction& action) {
  if (!action.custom_name.empty()) return action.custom_name;
  if (game) return action_display_name(ai, *game, action.id);
  return action.id;
}

json::Value ai_actions_json(const AiState& ai, std::string_view game,
                            const std::vector<const records::AiAction*>& actions) {
  json::Value list = json::Value::array();
  for (const auto* a : actions) {
    json::Value item = json::Value::object();
    item.set("id", a->id);
    // Uses the Russian name whatever language the program runs in, unless the action has a custom
    // name.
    item.set("name", a->custom_name.empty() ? action_name_ru(ai, game, a->id) : a->custom_name);
    list.push(std::move(item));
  }
  return list;
}

bool exe_names_match(std::string_view a, std::string_view b) {
  return iequals_ascii(without_exe(a), without_exe(b));
}

// Three sources in falling order: the game set for the AI, taken as it is; the config's general
// game, if it is in the known list; then the first listed game with an executable matching the
// foreground one. An empty foreground name skips the last.
std::optional<std::string> current_game(const records::Config& config, const AiState& ai,
                                        const std::string& foreground_exe) {
  if (!config.ai.game.empty()) return config.ai.game;
  const auto games = ai.games_list();
  for (const auto& g : games) {
    if (g.id == config.game) return config.game;
  }
  if (foreground_exe.empty()) return std::nullopt;
  for (const auto& g : games) {
    for (const auto& exe : g.exe) {
      if (exe_names_match(exe, foreground_exe)) return g.id;
    }
  }
  return std::nullopt;
}

namespace {

// Compares without building the joined text: the lookup runs once per stored key on every event.
bool has_qualified_id(const KeyActionRef& ref, std::string_view target) {
  const std::string_view id = ref.action->id;
  if (!ref.game) return target == id;
  const std::string_view game = *ref.game;
  // The length test comes first and keeps the index in range; it also makes the game, the colon
  // and the id fill the target exactly. For "dota2:jump" that is 5 + 1 + 4 = 10 characters.
  return target.size() == game.size() + 1 + id.size() && target.starts_with(game) &&
         target[game.size()] == ':' && target.ends_with(id);
}

}  // namespace

// With duplicate ids the first in the list wins. This form suits a caller that looks up several
// targets in one prepared list.
std::optional<KeyActionRef> find_action_by_qualified_id(std::span<const KeyActionRef> actions,
                                                        std::string_view target) {
  for (const KeyActionRef& ref : actions) {
    if (has_qualified_id(ref, target)) return ref;
  }
  return std::nullopt;
}

// Walks the config in the same order as `all_key_actions`, so both forms find the same action, but
// no list is built here.
std::optional<KeyActionRef> find_action_by_qualified_id(const records::Config& config,
                                                        std::string_view target) {
  for (const auto& a : config.ai.custom) {
    if (const KeyActionRef ref{std::nullopt, &a}; has_qualified_id(ref, target)) return ref;
  }
  for (const auto& [game, list] : config.ai.games) {
    for (const auto& a : list) {
      if (const KeyActionRef ref{std::string_view(game), &a}; has_qualified_id(ref, target)) return ref;
    }
  }
  return std::nullopt;
}

// Repeated ids are kept, and the extra one goes last. An action counts when `points_on` is set and
// it has a reward id; `enabled` is not looked at.
std::vector<std::string> watched_reward_ids(std::span<const KeyActionRef> actions,
                                            std::optional<std::string_view> extra) {
  std::vector<std::string> out;
  for (const KeyActionRef& ref : actions) {
    if (ref.action->points_on && !ref.action->reward.id.empty()) out.push_back(ref.action->reward.id);
  }
  if (extra && !extra->empty()) out.emplace_back(*extra);
  return out;
}

}  // namespace zt::ai
