// A stand-in for the message catalogues in this folder's tests: no catalogue is loaded, so a
// translation gives its key back, exactly as the real store does before catalogues are registered.
// Every translation is counted, so a test can see when and how often a default was built.
#include "codec/records/testing/i18n_fake.hpp"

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
  // Tests that switch the language see which language a text was built in.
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

namespace zt::records::testing {
int translate_calls() {
  return zt::i18n::calls.load();
}
}  // namespace zt::records::testing
