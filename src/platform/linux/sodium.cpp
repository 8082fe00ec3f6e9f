/*
 * Turns a negative sodium_init result into an error; an already started library counts as success.
 */
#include "platform/linux/sodium.hpp"

#include <sodium.h>

namespace zt::platform {

Status sodium_ready() {
  if (sodium_init() < 0) return fail("crypto.init_failed");
  return ok();
}

}  // namespace zt::platform
