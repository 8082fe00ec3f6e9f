/*
 * Turns a configured key action into a rule of input steps and passes it to the effects queue.
 * `run_key_action` is the full path: it finds the display name, checks and starts the cooldown,
 * builds the rule and queues it, stopping with a logged refusal if the cooldown or the rule says
 * no. The rule building touches no shared state and the cooldown check stands alone, so callers
 * with their own flow can use either one. Cooldown times live in the `AiState` behind the
 * services.
 */
#include "ai/key_action_effect.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ai/key_actions.hpp"
#include "effects/key_names.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::ai {
namespace {

// Codes on the left are compared exactly, including case; names on the right are what a click step
// expects.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kMouseCodes = {{
    {"Mouse1", "left"},
    {"Mouse2", "right"},
    {"Mouse3", "middle"},
    {"Mouse4", "x1"},
    {"Mouse5", "x2"},
    {"WheelUp", "wheel_up"},
    {"WheelDown", "wheel_down"},
}};

// The returned view points at string literals in the table, so it stays valid for the whole run.
std::optional<std::string_view> mouse_button(std::string_view code) {
  for (auto [c, button] : kMouseCodes) {
    if (c == code) return button;
  }
  return std::nullopt;
}

// Gaps under 6 ms are taken as 5: the game would not see the presses apart anyway.
std::uint32_t usable_gap(std::uint32_t gap_ms) {
  return gap_ms >= 6 ? gap_ms : 5;
}

// Drops the fraction of a millisecond and caps the result: 1.5 s gives 1500, 1e30 s gives
// 4294967295. The negated comparison also catches NaN; converting a value outside the range would
// be undefined. Negative values are kept out by the caller.
std::uint32_t seconds_to_ms(float seconds) {
  const double ms = static_cast<double>(seconds) * 1000.0;
  if (!(ms < 4294967295.0)) return 4294967295u;  // also an infinite hold
  return static_cast<std::uint32_t>(ms);
}

// Tries the mouse first, then a keyboard hold, then key presses. An unknown code gives no step. A
// repeat of 0 counts as one press.
std::optional<records::Step> input_step(const records::AiAction& a) {
  const bool for_set = a.for_s > 0.0f;
  // A button has no hold step: without `for_s`, its `hold_s` becomes the clicking time. A hold of
  // 3 s gives 3 s of clicks, and a `for_s` of 5 beside it wins. Modifiers are not carried over.
  if (auto button = mouse_button(a.code)) {
    return records::step::Click{.button = std::string(*button),
                                .repeat = std::max(a.repeat, 1u),
                                .gap_ms = usable_gap(a.gap_ms),
                                .for_s = for_set ? a.for_s : a.hold_s};
  }
  if (!effects::key_name_to_vk(a.code)) return std::nullopt;
  // Just a single press with a hold time becomes a hold; with repeats or a `for_s`, the hold time
  // is used as the length of each press below.
  if (!for_set && a.repeat <= 1 && a.hold_s > 0.0f) {
    return records::step::Hold{.code = a.code, .mods = a.mods, .seconds = a.hold_s};
  }
  // This id has fixed timing unless `for_s` is set: a gap of 80 ms replaces the configured one,
  // and 40 ms is the press length if no hold is given.
  const bool tp_base = a.id == "tp_base";
  std::uint32_t hold_ms = 0;
  if (a.hold_s > 0.0f) {
    hold_ms = seconds_to_ms(a.hold_s);
  } else if (!for_set && (a.repeat <= 1 || tp_base)) {
    hold_ms = 40;
  } else {
    // Half the gap, at most 40 ms: a gap of 30 gives 15, 200 gives 40, and 0 is first raised to 5
    // and gives 2.
    hold_ms = std::min(usable_gap(a.gap_ms) / 2, 40u);
  }
  return records::step::Key{.code = a.code,
                            .mods = a.mods,
                            .hold_ms = hold_ms,
                            .repeat = std::max(a.repeat, 1u),
                            .gap_ms = tp_base && !for_set ? 80u : usable_gap(a.gap_ms),
                            .for_s = a.for_s};
}

}  // namespace

std::optional<records::Rule> action_to_rule(const records::AiAction& action, std::string_view source) {
  std::vector<records::Step> steps;
  if (auto step = input_step(action)) {
    steps.push_back(std::move(*step));
    // The follow-up click depends on the input step: without a usable key or button it is dropped,
    // while the extra steps below are still added and are enough for a rule.
    if (action.then_click && !action.then_click->empty()) {
      steps.push_back(records::step::Delay{.ms = 60});
      steps.push_back(
          records::step::Click{.button = *action.then_click, .repeat = 1, .gap_ms = 100, .for_s = 0.0f});
    }
  }
  steps.insert(steps.end(), action.extra.begin(), action.extra.end());
  if (steps.empty()) return std::nullopt;

  records::Rule rule;
  rule.id = std::string(source) + "-" + action.id;
  rule.name = i18n::tr("ai.key", {{"name", action_label(action)}});
  rule.steps = std::move(steps);
  rule.block_input = action.block_input;
  return rule;
}

std::optional<std::string> check_action_cooldown(AiServices& services, std::uint32_t cooldown_s,
                                                 const records::AiAction& action,
                                                 const std::string& display_name, bool test) {
  if (test || cooldown_s == 0) return std::nullopt;
  const auto now = services.now();
  return services.ai.with_cooldowns([&](auto& cooldowns) -> std::optional<std::string> {
    // The key holds the action's id without its game, so actions with equal ids share one
    // cooldown.
    const std::string key = "amt:" + action.id;
    if (auto it = cooldowns.find(key); it != cooldowns.end()) {
      // Whole seconds, rounded down, so the time left rounds up: 9.5 s into a cooldown of 10
      // leaves 1. A stored time ahead of now counts as 0 elapsed, since a negative count would
      // turn into a huge unsigned one.
      const std::uint64_t elapsed =
          it->second >= now ? 0
                            : static_cast<std::uint64_t>(
                                  std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count());
      const std::uint64_t left = elapsed >= cooldown_s ? 0 : cooldown_s - elapsed;
      if (left >= 1) {
        std::string refusal = i18n::tr("ai.cooldown", {{"name", display_name}, {"left", left}});
        services.log("skip", refusal);
        return refusal;
      }
    }
    // Reached when the action is let through; a refusal returns earlier and so does not extend the
    // cooldown.
    cooldowns.insert_or_assign(key, now);
    return std::nullopt;
  });
}

std::expected<std::string, std::string> run_key_action(AiServices& services, const records::Config& config,
                                                       const std::optional<std::string>& game,
                                                       const records::AiAction& action,
                                                       const std::string& who, std::uint32_t pre_delay_ms,
                                                       bool test) {
  const std::string name = action_display_name_for_game(services.ai, game, action);
  // Comes before the rule is built, so during a cooldown the caller gets the cooldown text
  // whatever the action's key is.
  if (auto refusal = check_action_cooldown(services, config.ai.cooldown_s, action, name, test)) {
    return std::unexpected(std::move(*refusal));
  }
  auto rule = action_to_rule(action, "key");
  if (!rule) {
    std::string refusal = i18n::tr("ai.no_key", {{"name", name}});
    services.log("error", refusal);
    return std::unexpected(std::move(refusal));
  }
  services.queue_effect(config, std::move(*rule), who, pre_delay_ms, test);
  return name;
}

}  // namespace zt::ai
