// Test-only translation store (see i18n_fake.cpp). Links in place of the real one.
#pragma once

#include "zav/i18n/i18n.hpp"

namespace zt::records::testing {
// How many translations have been made since the process started.
int translate_calls();
}  // namespace zt::records::testing
