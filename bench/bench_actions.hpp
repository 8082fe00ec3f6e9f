// The key actions the settings benchmarks fill a large settings record with: each one with every
// field a streamer's real action may have, so the files are as heavy as they get.
#pragma once

#include <string>

#include "codec/records/settings.hpp"

namespace zt::bench {

inline records::AiAction heavy_action(int i) {
  records::AiAction a;
  a.id = "action-" + std::to_string(i);
  a.enabled = i % 3 == 0;
  a.min_amount = 50.0 + i;
  a.code = "Key" + std::string(1, static_cast<char>('A' + i % 26));
  a.mods = {"ctrl"};
  a.hold_s = 0.25f;
  a.words = "ult, ultimate, r";
  a.custom_name = "Действие " + std::to_string(i);
  a.reward =
      records::Reward{.id = "rw-" + std::to_string(i), .title = "Reward", .cost = 500, .prompt = "Prompt"};
  a.extra = {records::step::MouseWander{}};
  return a;
}

}  // namespace zt::bench
