// The program's own message catalogues for this folder's tests, read from ui/i18n/app as the
// program embeds them, so that translated defaults ("My rules") come out as a user sees them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "zav/i18n/i18n.hpp"

namespace zt::config::testing {

inline void use_app_catalogues() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* root = std::getenv("ZT_SOURCE_DIR");
    for (auto [lang, code] :
         {std::pair{i18n::Lang::ru, "ru"}, {i18n::Lang::uk, "uk"}, {i18n::Lang::en, "en"}}) {
      std::ifstream in(std::string(root ? root : ".") + "/ui/i18n/app/" + code + ".json", std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      ASSERT_TRUE(in) << "no catalogue " << code << " (ZT_SOURCE_DIR unset?)";
      ASSERT_TRUE(i18n::i18n_add_catalogue(lang, text.str()));
    }
  });
  i18n::i18n_set_lang(i18n::Lang::en);
}

}  // namespace zt::config::testing
