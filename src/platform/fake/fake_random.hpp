// Random bytes a test decides: first the scripted bytes in order, then (when asked for) a counting
// sequence. Bytes asked for beyond both are a test failure; zeros come back so the test can go on.
//
// Thread rules: any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/random.hpp"

namespace zt::platform::fake {

class FakeRandom final : public Random {
 public:
  void fill(std::span<std::byte> out) override;

  // Appends to the bytes the next fills hand out.
  void script(std::string_view bytes);
  // Once the script is used up: first, first + 1, ... (wrapping), for tests that need many bytes
  // but no particular ones.
  void use_counting_bytes(std::uint8_t first = 0);

  [[nodiscard]] std::size_t bytes_given() const;

 private:
  mutable std::mutex mutex_;
  std::string scripted_;
  std::size_t next_ = 0;
  std::optional<std::uint8_t> counter_;
  std::size_t given_ = 0;
};

}  // namespace zt::platform::fake
