// What can be kept of a settings file that does not read as a whole.
#pragma once

#include "codec/json/value.hpp"

namespace zt::read {

// Merges the members of `file` (when it is an object) into `base`, the value tree of a `Config`
// that reads (the defaults as values): a member that reads as its field replaces the field; one that
// does not, where both it and the field are objects of a record or a map, is merged member by
// member; anything else keeps what `base` had (an array is taken whole or not at all). Map entries
// that read are added, the others dropped. Members that name no field are skipped. `base` still
// reads afterwards. Each value is read once per level it sits at, so the work grows with the file's
// size, not with its square.
void salvage_config_into(json::Value& base, const json::Value& file);

}  // namespace zt::read
