/*
 * Fills buffers byte by byte from the script, then from the counter if one is set, then with zeros
 * and a test failure.
 */
#include "platform/fake/fake_random.hpp"

#include <gtest/gtest.h>

namespace zt::platform::fake {

// With "ab" scripted and counting from 7, four bytes come out as 'a', 'b', 7, 8. A request short
// of bytes reports one failure, not one per byte.
void FakeRandom::fill(std::span<std::byte> out) {
  std::lock_guard guard(mutex_);
  bool is_unscripted = false;
  for (std::byte& b : out) {
    if (next_ < scripted_.size()) {
      b = static_cast<std::byte>(scripted_[next_++]);
    } else if (counter_) {
      b = static_cast<std::byte>((*counter_)++);
    } else {
      b = std::byte{0};
      is_unscripted = true;
    }
  }
  given_ += out.size();
  if (is_unscripted) {
    ADD_FAILURE() << "FakeRandom: " << out.size() << " bytes asked for beyond what the test scripted";
  }
}

void FakeRandom::script(std::string_view bytes) {
  std::lock_guard guard(mutex_);
  scripted_ += bytes;
}

void FakeRandom::use_counting_bytes(std::uint8_t first) {
  std::lock_guard guard(mutex_);
  counter_ = first;
}

std::size_t FakeRandom::bytes_given() const {
  std::lock_guard guard(mutex_);
  return given_;
}

}  // namespace zt::platform::fake
