// libsodium's one-time initialisation, shared by everything in this folder that uses the library.
#pragma once

#include "core/result.hpp"

namespace zt::platform {

// Safe to call from several threads and more than once (libsodium makes later calls do nothing).
// Fails with "crypto.init_failed" when the library cannot start (no usable entropy source).
[[nodiscard]] Status sodium_ready();

}  // namespace zt::platform
