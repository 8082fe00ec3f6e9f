// The payloads of the overlay page's events "dim" and "media".
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zt::effects {

struct OverlayDim {
  std::uint8_t level = 0;  // veil opacity in percent; 0 removes the veil
  std::string color{};     // CSS colour of the veil
  std::uint32_t fade = 0;  // length of the opacity transition, ms
  friend bool operator==(const OverlayDim&, const OverlayDim&) = default;
};

struct OverlayMedia {
  std::uint64_t id = 0;
  std::string path{};
  bool video = false;
  std::string pos{};
  std::uint8_t size = 0;  // 5..100, percent of the monitor's width
  float seconds = 0.0f;
  std::uint8_t volume = 0;             // 0..100
  std::array<std::int32_t, 4> rect{};  // x, y, width, height relative to the virtual screen's origin
  friend bool operator==(const OverlayMedia&, const OverlayMedia&) = default;
};

}  // namespace zt::effects
