// What the intent service decided about a donation text.
#pragma once

#include <string>

namespace zt::ai {

struct IntentOutcome {
  enum class Kind { fired, refused, pass };
  Kind kind = Kind::pass;
  // fired: the action's display name; refused: the text that ends the matching; pass: empty.
  std::string text;
};

}  // namespace zt::ai
