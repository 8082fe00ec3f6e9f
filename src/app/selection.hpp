// The small picking rules that several commands share over the lists of the settings: which key
// action a stored key names, which actions lack a reward, what the bridge lists, which rewards the
// redemption poll watches.
//
// Every function here is pure: the caller holds whatever lock guards the settings copy it passes in,
// nothing is kept between calls, and each result keeps the order of its input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/key_actions.hpp"
#include "codec/json/value.hpp"
#include "codec/records/settings.hpp"

namespace zt::app {

// The key action a stored key names (ai/key_actions.hpp).
using ai::find_action_by_qualified_id;

// The qualified ids of the key actions with no linked reward (an empty `reward.id`).
[[nodiscard]] std::vector<std::string> save_config_collect(std::span<const ai::KeyActionRef> actions);

// One object per key action for the bridge's rule list: "amount" (null unless finite), "amount_on",
// "enabled", "id" (qualified), "name" (`custom_name`, else the id), "points_on", "reward" (its title)
// and "words" as stored.
[[nodiscard]] json::Array bridge_rule_list_items(std::span<const ai::KeyActionRef> actions);

// The reward ids the redemption poll listens for (ai/key_actions.hpp).
using ai::watched_reward_ids;

}  // namespace zt::app
