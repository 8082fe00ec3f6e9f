// The reply of `tts_info`: the sound outputs and whether the Twitch sign-in allows channel points.
#pragma once

#include <string>
#include <vector>

namespace zt::app {

struct VoiceInfo {
  std::vector<std::string> devices{};
  std::string twitch_login{};
  bool twitch_points = false;
  friend bool operator==(const VoiceInfo&, const VoiceInfo&) = default;
};

}  // namespace zt::app
