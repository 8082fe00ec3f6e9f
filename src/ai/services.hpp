// What game integration asks of the rest of the application, as plain callables, so that the
// donation road runs the same on the real program and on test fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ai/catalogue.hpp"
#include "codec/records/settings.hpp"

namespace zt::ai {

// One line of the event feed: kind ("info", "skip", "error", "fire", "donation") and display text.
using LogFn = std::function<void(std::string_view kind, const std::string& text)>;

// Hands a rule to the effects queue, which reads `max_queue`, `game_exe`, `game_wait_s` and `gap_ms`
// from the settings copy, puts the pre-delay in front and, with `skip_wait`, does not wait for the
// game window. A refusal is the queue's to report.
using QueueEffectFn = std::function<void(const records::Config& config, records::Rule rule,
                                         const std::string& who, std::uint32_t pre_delay_ms, bool skip_wait)>;

struct AiServices {
  AiState& ai;
  LogFn log;
  // The executable file name of the program in front, "" when none is known.
  std::function<std::string()> foreground_exe;
  QueueEffectFn queue_effect;
  std::function<MonoTime()> now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace zt::ai
