// The key actions of the settings as the rest of the program walks them, and their names.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/catalogue.hpp"
#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"

namespace zt::ai {

// A key action with the game whose list holds it (none for a general action). Points into the
// settings copy it was taken from.
struct KeyActionRef {
  std::optional<std::string_view> game;
  const records::AiAction* action = nullptr;
};

// Every key action: the general ones first, then each game's list in the map's order. Disabled
// actions included.
[[nodiscard]] std::vector<KeyActionRef> all_key_actions(const records::Config& config);

// The actions usable now: the general ones, then the list of `game` when it has one.
[[nodiscard]] std::vector<const records::AiAction*> collect_key_actions(
    const records::Config& config, const std::optional<std::string>& game);

// The first key action whose qualified id ("game:action", or the bare id of a general action) is
// byte for byte `target`. A bare id never finds a game's action and "game:id" never a general one;
// an action id holding ':' itself is compared whole.
[[nodiscard]] std::optional<KeyActionRef> find_action_by_qualified_id(std::span<const KeyActionRef> actions,
                                                                      std::string_view target);

// The same look-up straight over the settings' lists, in the same order, without building the list
// of every action first: for the roads that look up one action per event.
[[nodiscard]] std::optional<KeyActionRef> find_action_by_qualified_id(const records::Config& config,
                                                                      std::string_view target);

// The reward ids the redemption poll listens for: those of the actions with `points_on` and a linked
// reward, then `extra` when given and not empty. Duplicates stay.
[[nodiscard]] std::vector<std::string> watched_reward_ids(std::span<const KeyActionRef> actions,
                                                          std::optional<std::string_view> extra);

// The key id: "game:action" for a game's action, the action id alone for a general one.
[[nodiscard]] std::string qualified_id(const KeyActionRef& ref);

// The part before the first ':' (none without one) and the rest (the whole text without one).
[[nodiscard]] std::pair<std::optional<std::string_view>, std::string_view> split_once_colon(
    std::string_view text);

// `custom_name` when set, else the id.
[[nodiscard]] std::string action_label(const records::AiAction& action);

// `custom_name` when set; else, with a game, the catalogue's name in the interface language; else the id.
[[nodiscard]] std::string action_display_name_for_game(const AiState& ai,
                                                       const std::optional<std::string>& game,
                                                       const records::AiAction& action);

// [{"id", "name"}] for the intent service: `custom_name` when set, else the Russian catalogue name.
[[nodiscard]] json::Value ai_actions_json(const AiState& ai, std::string_view game,
                                          const std::vector<const records::AiAction*>& actions);

// Executable names as games and settings write them: ASCII case ignored and a trailing ".exe"
// optional on either side, so the Windows "dota2.exe" matches the native "dota2".
[[nodiscard]] bool exe_names_match(std::string_view a, std::string_view b);

// The game in play: `ai.game` when set; else the root `game` when the catalogue knows it; else the
// catalogue game whose executables hold the program in front.
[[nodiscard]] std::optional<std::string> current_game(const records::Config& config, const AiState& ai,
                                                      const std::string& foreground_exe);

}  // namespace zt::ai
