/*
 * Keeps a hash set for look-up and a queue for age in step.
 */
#include "core/seen_ids.hpp"

namespace zt {

bool seen_ids_insert(SeenIds& set, std::string_view id) {
  if (id.empty()) return true;
  auto [it, inserted] = set.members.emplace(id);
  if (!inserted) return false;
  set.order.push_back(*it);
  // With a limit of 0 the new id is forgotten at once, so its repeat counts as new.
  while (set.order.size() > set.limit) {
    set.members.erase(set.order.front());
    set.order.pop_front();
  }
  return true;
}

}  // namespace zt
