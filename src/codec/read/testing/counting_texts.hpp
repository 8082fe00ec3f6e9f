// A source of the defaults' texts for the reader tests that counts every text it gives, so a test
// can see when and how often a default with translated texts was built. Linking it installs it.
#pragma once

#include <string_view>

namespace zt::read::testing {

// Texts given since the process started.
int translate_calls();
// Texts come back as their keys; with a language other than "en", marked "<lang>:<key>", so a test
// also sees which language a text was built in.
void set_text_lang(std::string_view lang);

}  // namespace zt::read::testing
