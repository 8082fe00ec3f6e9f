// A bounded set of recently seen ids, oldest forgotten first: how chat messages, channel-points
// redemptions and donation alerts that arrive twice are dropped. Look-up and insertion take
// constant time on average; memory is bounded by `limit` ids.
//
// Thread rules: none of its own. Each instance is used under its owner's lock, held for the whole
// check-and-insert.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zt {

class SeenIds {
 public:
  explicit SeenIds(std::size_t most) : limit(most) {}

  // The remembered ids, oldest first, and the same ids for look-up.
  std::deque<std::string> order;
  std::unordered_set<std::string> members;
  std::size_t limit;
};

// True when `id` is new (it is now remembered), false for a repeat (which does not make it
// younger). An empty id is always new and never remembered.
bool seen_ids_insert(SeenIds& set, std::string_view id);

}  // namespace zt
