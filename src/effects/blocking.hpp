// Taking the keyboard and the mouse away from the streamer while effects run.
//
// Five deadlines on the block clock (whole milliseconds since the engine started, plus 1, so that 0
// can mean "none") decide what is blocked: a block step's keyboard and mouse deadlines, the whole
// effect's block of a rule with `block_input`, and the guards of the key and mouse steps. While any
// of them is ahead, the block thread keeps the blocked devices floated and lets through what must
// always pass: every release (a key held before the block can be let go), and the keys of the stop
// hotkey (so the streamer can always stop everything). The program's own input is injected and never
// floated, so it always arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/pc/input_block.hpp"

namespace zt::effects {

class BlockState {
 public:
  explicit BlockState(platform::Clock& clock) : clock_(clock), start_(clock.now()) {}

  [[nodiscard]] std::uint64_t now_ms() const;

  std::atomic<std::uint64_t> block_keyboard_until{0};
  std::atomic<std::uint64_t> block_mouse_until{0};
  std::atomic<std::uint64_t> block_all_until{0};
  std::atomic<std::uint64_t> key_step_river_until{0};
  std::atomic<std::uint64_t> mouse_step_river_until{0};
  std::atomic<bool> hook_thread_running{false};

  // Raises a deadline to `until` unless it is already later: a shorter block never shortens a longer.
  static void raise_to(std::atomic<std::uint64_t>& deadline, std::uint64_t until);
  void clear_all();

  [[nodiscard]] bool keyboard_blocked(std::uint64_t now) const;
  [[nodiscard]] bool mouse_blocked(std::uint64_t now) const;
  // True while the keyboard or the mouse is blocked.
  [[nodiscard]] bool block_deadline_ahead() const;

  void set_allow_keys(std::vector<std::uint32_t> keys);
  [[nodiscard]] std::vector<std::uint32_t> allow_keys() const;

 private:
  platform::Clock& clock_;
  const platform::MonotonicTime start_;
  mutable std::mutex allow_mutex_;
  std::vector<std::uint32_t> allow_keys_;
};

// The keys a stop hotkey text ("Ctrl+Shift+End") needs, each side of a modifier included.
[[nodiscard]] std::vector<std::uint32_t> parse_block_allow_keys(std::string_view hotkey);

// Whether an event of a floated device goes on to the programs.
[[nodiscard]] bool physical_event_passes(const platform::PhysicalEvent& event, bool keyboard_blocked,
                                         bool mouse_blocked, const std::vector<std::uint32_t>& allow_keys);

}  // namespace zt::effects
