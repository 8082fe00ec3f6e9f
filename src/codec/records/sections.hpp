// The texts the settings save compares between the old and the new settings to find which
// services a change touches, and the index that carries the back end's reward ids over a save.
//
// The texts are compact JSON, compared byte for byte; the maps are ordered by key, so equal
// settings always give equal texts.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/records/settings.hpp"

namespace zt::records {

// [rule, ...]
[[nodiscard]] std::string rules_json(const Config& c);
// [custom actions, {game id: [action, ...], ...}]
[[nodiscard]] std::string ai_sections_json(const Config& c);
// The Twitch-event actions' object.
[[nodiscard]] std::string twitch_events_json(const Config& c);

// One key action and the game whose list holds it (none for the streamer's own actions).
struct KeyActionRef {
  std::optional<std::string_view> game;
  const AiAction* action = nullptr;
};

// Action key ("game:id" or the bare id of a custom action) to the action's reward id, empty ones
// included; a later action with the same key replaces an earlier one.
[[nodiscard]] std::map<std::string, std::string, std::less<>> action_reward_index(
    std::span<const KeyActionRef> actions);

}  // namespace zt::records
