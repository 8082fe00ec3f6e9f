/*
 * Static initialisation here installs a source that counts each request and returns the key,
 * marked unless the language is "en"; one mutex guards that language.
 */
#include "codec/read/testing/counting_texts.hpp"

#include <atomic>
#include <mutex>
#include <string>

#include "codec/records/default_texts.hpp"

namespace zt::read::testing {

namespace {

std::atomic<int> calls{0};
std::mutex lang_lock;
std::string current_lang = "en";

std::string counting_text(std::string_view key) {
  ++calls;
  std::scoped_lock guard(lang_lock);
  if (current_lang == "en") return std::string(key);
  return current_lang + ":" + std::string(key);
}

// The comma operator gives the bool a value, since the setter returns void.
[[maybe_unused]] const bool installed = (records::set_default_text_source(&counting_text), true);

}  // namespace

int translate_calls() {
  return calls.load();
}

void set_text_lang(std::string_view lang) {
  std::scoped_lock guard(lang_lock);
  current_lang = lang;
}

}  // namespace zt::read::testing
