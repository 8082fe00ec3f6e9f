/*
 * Turns each legacy rule into one custom key action: its first key-like step becomes the action's
 * own key, and the steps left over become its extra steps. The move empties the rule list as it
 * goes and sets flags in the config that record what has been done. The later repair of repeat
 * timing works from an older config that still has its rules, reads each key through the same
 * helper, and finds the action by rebuilding its id. Both passes therefore depend on one id format
 * and on the order of the rules.
 */
#include "shared/config/migrate.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "zav/i18n/i18n.hpp"

namespace zt::config {

using namespace records;

namespace {

std::string click_button_key_name(const std::string& button) {
  if (button == "left") return "Mouse1";
  if (button == "right") return "Mouse2";
  if (button == "middle") return "Mouse3";
  if (button == "x1") return "Mouse4";
  if (button == "x2") return "Mouse5";
  if (button == "wheel_up") return "WheelUp";
  if (button == "wheel_down") return "WheelDown";
  return button;
}

bool is_key_like(const Step& s) {
  return std::holds_alternative<step::Key>(s) || std::holds_alternative<step::Hold>(s) ||
         std::holds_alternative<step::Click>(s);
}

KeySettings key_settings_of(const Step& s) {
  return std::visit(
      [](const auto& st) -> KeySettings {
        using T = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<T, step::Key>) {
          // Below 41 ms the press is the key step's default tap (40 ms), which a key action spells 0.
          const float hold_s = st.hold_ms < 41 ? 0.0f : static_cast<float>(st.hold_ms) / 1000.0f;
          // A hold of 1500 ms gives 1.5 s. A repeat of 0 passes through as it is; action_from_rule
          // makes it 1.
          return {st.code, st.mods, hold_s, st.repeat, st.gap_ms, st.for_s};
        } else if constexpr (std::is_same_v<T, step::Hold>) {
          return {st.code, st.mods, st.seconds, 1, 0, 0.0f};
        } else if constexpr (std::is_same_v<T, step::Click>) {
          return {click_button_key_name(st.button), {}, 0.0f, st.repeat, st.gap_ms, st.for_s};
        } else {
          // Reached only for steps that is_key_like rejects, which take_key_step skips before it
          // asks; the visitor still needs a result for each step type.
          return {};
        }
      },
      s.variant());
}

// The position counts from 0 in the rule list as it was before the move. Changing this format
// would stop restore_repeats_from from finding actions that are already stored.
std::string moved_action_id(std::size_t position, const std::string& rule_id) {
  return "custom-" + std::to_string(position) + "-" + rule_id;
}

AiAction action_from_rule(Rule rule, std::size_t position) {
  // Must come before the steps are moved into `extra`, or the key would be both the action's own
  // press and an extra step.
  KeySettings key = take_key_step(rule.steps);
  AiAction a;
  a.id = moved_action_id(position, rule.id);
  a.enabled = rule.enabled;
  a.min_amount = rule.amount;
  a.code = std::move(key.code);
  a.mods = std::move(key.mods);
  a.hold_s = key.hold_s;
  // The repeat is also 0 when the rule had no key-like step, so such an action gets an empty code
  // and a repeat of 1.
  a.repeat = key.repeat == 0 ? 1 : key.repeat;
  a.gap_ms = key.gap_ms;
  a.for_s = key.for_s;
  a.then_click = std::nullopt;
  a.manual = true;
  a.custom_name = std::move(rule.name);
  a.group = std::string(kLegacyGroupId);
  a.amount_on = rule.trigger == Trigger::donation;
  a.amount_mode = rule.mode;
  a.amount_to = rule.amount_to;
  a.words = "";
  a.require_both = false;
  a.points_on = rule.trigger == Trigger::points;
  a.reward = std::move(rule.reward);
  a.points_cooldown_s = rule.cooldown_s;
  a.extra = std::move(rule.steps);
  // A rule's input block was never meant for a key action, which blocks for its whole length.
  a.block_input = false;
  return a;
}

}  // namespace

KeySettings take_key_step(std::vector<Step>& steps) {
  for (auto it = steps.begin(); it != steps.end(); ++it) {
    if (!is_key_like(*it)) continue;
    KeySettings key = key_settings_of(*it);
    // Erasing invalidates the iterator, so the settings are copied out first and the loop ends
    // here.
    steps.erase(it);
    return key;
  }
  return {};
}

std::size_t move_legacy_rules(Config& c) {
  // Set before the check for no rules, so that a config without rules counts as moved too.
  c.ai.migrated = true;
  // Leaves c.rules empty, so a second call finds nothing to move and adds no second group.
  std::vector<Rule> rules = std::exchange(c.rules, {});
  if (rules.empty()) return 0;
  c.ai.groups.push_back(Group{.id = std::string(kLegacyGroupId),
                              .name = i18n::i18n_translate(i18n::i18n_current_lang(), "rules.legacy_group"),
                              .enabled = true});
  c.ai.custom.reserve(c.ai.custom.size() + rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i)
    c.ai.custom.push_back(action_from_rule(std::move(rules[i]), i));
  c.ai.repeats_restored = true;
  return rules.size();
}

void restore_repeats_from(Config& c, const Config& before) {
  for (std::size_t i = 0; i < before.rules.size(); ++i) {
    const Rule& rule = before.rules[i];
    const std::string id = moved_action_id(i, rule.id);
    auto action = std::ranges::find(c.ai.custom, id, &AiAction::id);
    if (action == c.ai.custom.end()) continue;
    // A copy, because take_key_step removes the step it reads and `before` must stay unchanged.
    std::vector<Step> steps = rule.steps;
    const KeySettings key = take_key_step(steps);
    // A rule without a key-like step has an empty code here, so it matches an action with an empty
    // code and sets that action's gap and time to 0.
    if (action->code != key.code || action->for_s != 0.0f) continue;
    action->gap_ms = key.gap_ms;
    action->for_s = key.for_s;
    if (action->hold_s == 0.0f) action->hold_s = key.hold_s;
  }
}

}  // namespace zt::config
