// A translation store for the reader tests that counts every translation, so a test can see when
// and how often a default with translated texts was built. It links in place of the real store.
#pragma once

#include "zav/i18n/i18n.hpp"

namespace zt::read::testing {
// Translations made since the process started.
int translate_calls();
}  // namespace zt::read::testing
