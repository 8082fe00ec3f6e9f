// The shared colour theme as the pages see it: the reply of `theme_state` and `theme_set` and the
// payload of the event "theme".
#pragma once

#include <string>
#include <vector>

namespace zt::i18n {

struct ThemeState {
  std::string theme{};                // "studio" while none is set
  std::vector<std::string> themes{};  // the names on offer
  bool asked = false;                 // the user has chosen the theme
  friend bool operator==(const ThemeState&, const ThemeState&) = default;
};

}  // namespace zt::i18n
