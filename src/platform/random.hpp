// Cryptographically secure random bytes: keys, nonces, tokens. Never rand().
//
// Thread rules: every member may be called from any thread. Nothing fails once the source is made.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace zt::platform {

class Random {
 public:
  virtual ~Random() = default;

  virtual void fill(std::span<std::byte> out) = 0;

  // `count` fresh bytes.
  [[nodiscard]] std::string bytes(std::size_t count);
};

}  // namespace zt::platform
