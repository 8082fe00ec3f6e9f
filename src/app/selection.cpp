#include "app/selection.hpp"

#include <cmath>

namespace zt::app {

std::vector<std::string> save_config_collect(std::span<const ai::KeyActionRef> actions) {
  std::vector<std::string> out;
  for (const ai::KeyActionRef& ref : actions) {
    if (ref.action->reward.id.empty()) out.push_back(ai::qualified_id(ref));
  }
  return out;
}

json::Array bridge_rule_list_items(std::span<const ai::KeyActionRef> actions) {
  json::Array out;
  out.reserve(actions.size());
  for (const ai::KeyActionRef& ref : actions) {
    const records::AiAction& a = *ref.action;
    out.push_back(json::Object{
        {"amount", std::isfinite(a.min_amount) ? json::Value(a.min_amount) : json::Value(nullptr)},
        {"amount_on", a.amount_on},
        {"enabled", a.enabled},
        {"id", ai::qualified_id(ref)},
        {"name", ai::action_label(a)},
        {"points_on", a.points_on},
        {"reward", a.reward.title},
        {"words", a.words},
    });
  }
  return out;
}

std::vector<std::string> watched_reward_ids(std::span<const ai::KeyActionRef> actions,
                                            std::optional<std::string_view> extra) {
  std::vector<std::string> out;
  for (const ai::KeyActionRef& ref : actions) {
    if (ref.action->points_on && !ref.action->reward.id.empty()) out.push_back(ref.action->reward.id);
  }
  if (extra && !extra->empty()) out.emplace_back(*extra);
  return out;
}

std::vector<records::RouletteOption> copy_roulette_entries(
    std::span<const records::RouletteOption* const> options) {
  std::vector<records::RouletteOption> out;
  out.reserve(options.size());
  for (const records::RouletteOption* option : options) out.push_back(*option);
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> roulette_cooldown_seconds(
    const RouletteCooldowns& cooldowns, std::chrono::steady_clock::time_point now) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  out.reserve(cooldowns.size());
  for (const auto& [id, deadline] : cooldowns) {
    std::uint64_t seconds = 0;
    // A passed deadline shows 0 rather than a negative count.
    if (deadline > now) {
      seconds = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(deadline - now).count());
    }
    out.emplace_back(id, seconds);
  }
  return out;
}

}  // namespace zt::app
