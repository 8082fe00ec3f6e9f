// No catalogue is loaded: a translation gives its key back in English, and the key marked with the
// language otherwise, so a test also sees which language a text was built in.
#include "codec/read/testing/i18n_counting.hpp"

#include <atomic>

namespace zt::i18n {

namespace {
std::atomic<Lang> current{Lang::en};
std::atomic<int> calls{0};
}  // namespace

std::string_view lang_code(Lang lang) {
  switch (lang) {
    case Lang::ru: return "ru";
    case Lang::uk: return "uk";
    case Lang::en: return "en";
  }
  return "en";
}

Lang i18n_current_lang() {
  return current.load();
}
void i18n_set_lang(Lang lang) {
  current.store(lang);
}

std::string i18n_translate(Lang lang, std::string_view key, const std::vector<MessageArg>&) {
  ++calls;
  if (lang == Lang::en) return std::string(key);
  return std::string(lang_code(lang)) + ":" + std::string(key);
}

std::string tr(std::string_view key, const std::vector<MessageArg>& args) {
  return i18n_translate(i18n_current_lang(), key, args);
}
std::string tr(const Fail& failure) {
  return tr(failure.key, failure.args);
}

}  // namespace zt::i18n

namespace zt::read::testing {
int translate_calls() {
  return zt::i18n::calls.load();
}
}  // namespace zt::read::testing
