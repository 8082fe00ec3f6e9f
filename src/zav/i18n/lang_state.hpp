// The shared interface language as the pages see it: the reply of `lang_state` and `lang_set` and
// the payload of the event "lang".
#pragma once

#include <string>

namespace zt::i18n {

struct LangState {
  std::string lang{};    // "ru", "uk" or "en"
  bool asked = false;    // the user has chosen the language
  std::string system{};  // the system's language, "ru", "uk" or "en"
  friend bool operator==(const LangState&, const LangState&) = default;
};

}  // namespace zt::i18n
