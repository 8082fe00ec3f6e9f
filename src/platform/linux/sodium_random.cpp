/*
 * Gives out a generator only once libsodium has started, because fill has no way to report a
 * failure.
 */
#include "platform/linux/sodium_random.hpp"

#include <sodium.h>

#include "platform/linux/sodium.hpp"

namespace zt::platform {

Result<std::unique_ptr<SodiumRandom>> SodiumRandom::create() {
  ZT_TRY(sodium_ready());
  return std::unique_ptr<SodiumRandom>(new SodiumRandom());
}

void SodiumRandom::fill(std::span<std::byte> out) {
  randombytes_buf(out.data(), out.size());
}

}  // namespace zt::platform
