// The one-time moves of the settings of older versions: the legacy effect rules become custom key
// actions, and the repeat timing those moved actions lost in an early version of the move is put
// back from the copy of config.json taken before it. The file work around them (the copy, the read
// of the copy, the save) is the loader's; this is the part that works on records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/records/settings.hpp"
#include "codec/records/step.hpp"

namespace zt::config {

// The key settings of one step, as a key action holds them.
struct KeySettings {
  std::string code{};
  std::vector<std::string> mods{};
  float hold_s = 0.0f;
  std::uint32_t repeat = 0;
  std::uint32_t gap_ms = 0;
  float for_s = 0.0f;
  friend bool operator==(const KeySettings&, const KeySettings&) = default;
};

// Removes the first "key", "hold" or "click" step from `steps` (the others keep their order) and
// gives its key settings; with none of them, all empty and zero and `steps` unchanged. A key step's
// hold below 41 ms is a tap (the key step's default 40 ms hold), a click's button becomes a key
// name ("left" -> "Mouse1", ..., "wheel_down" -> "WheelDown"; other texts unchanged).
[[nodiscard]] KeySettings take_key_step(std::vector<records::Step>& steps);

inline constexpr std::string_view kLegacyGroupId = "g-legacy";

// Marks the rules moved and moves every rule of `rules` into `ai.custom` as an action with the id
// "custom-<i>-<rule id>" in the group "g-legacy", which is appended (named in the current interface
// language). With rules to move it also marks the repeat timing restored, since the actions just
// made carry it. Gives the number of rules moved; with none, nothing but the flag changes.
std::size_t move_legacy_rules(records::Config& c);

// Puts the repeat timing of each moved action back from the rules of `before`, the settings as they
// were before the move: for the rule at position i, the first custom action "custom-<i>-<id>" whose
// key is that rule's key and which does not repeat for a time gets the rule's gap and time, and its
// hold when it has none. Actions of games are never touched.
void restore_repeats_from(records::Config& c, const records::Config& before);

}  // namespace zt::config
