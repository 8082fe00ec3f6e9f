/*
 * Each function walks the key actions once and builds a new list from them, reading through every
 * ref's `action` pointer, which must not be null.
 */
#include "app/selection.hpp"

#include <cmath>

namespace zt::app {

std::vector<std::string> save_config_collect(std::span<const ai::KeyActionRef> actions) {
  std::vector<std::string> out;
  for (const ai::KeyActionRef& ref : actions) {
    // Repeated ids stay: two general "jump" actions without a reward give "jump" twice.
    if (ref.action->reward.id.empty()) out.push_back(ai::qualified_id(ref));
  }
  return out;
}

json::Array bridge_rule_list_items(std::span<const ai::KeyActionRef> actions) {
  json::Array out;
  out.reserve(actions.size());
  for (const ai::KeyActionRef& ref : actions) {
    const records::AiAction& a = *ref.action;
    // JSON has no NaN or infinity, so such an amount becomes null, while 150.5 passes unchanged.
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

}  // namespace zt::app
