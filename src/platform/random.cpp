/*
 * Sizes the string first, then lets fill overwrite its bytes in place.
 */
#include "platform/random.hpp"

namespace zt::platform {

std::string Random::bytes(std::size_t count) {
  std::string out(count, '\0');
  fill(std::as_writable_bytes(std::span(out)));
  return out;
}

}  // namespace zt::platform
