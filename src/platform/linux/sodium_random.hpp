// Random bytes from libsodium (the kernel's getrandom underneath).
#pragma once

#include <memory>

#include "core/result.hpp"
#include "platform/random.hpp"

namespace zt::platform {

class SodiumRandom final : public Random {
 public:
  // Fails with "crypto.init_failed" (see sodium_ready).
  [[nodiscard]] static Result<std::unique_ptr<SodiumRandom>> create();

  void fill(std::span<std::byte> out) override;

 private:
  SodiumRandom() = default;
};

}  // namespace zt::platform
