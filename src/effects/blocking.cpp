/*
 * Answers two questions for the block thread: whether a device is blocked now, and whether one of
 * its events may still pass. The deadlines are atomics that can be raised and read without a lock,
 * while the list of allowed keys has its own mutex. A stop hotkey goes through
 * `parse_block_allow_keys` into `set_allow_keys`, and a copy from `allow_keys` is what
 * `physical_event_passes` takes.
 */
#include "effects/blocking.hpp"

#include <algorithm>

#include "effects/key_names.hpp"

namespace zt::effects {

std::uint64_t BlockState::now_ms() const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count();
  // A reading from before the start gives 1. Cast to unsigned, a negative value would become huge
  // and end every block.
  return elapsed < 0 ? 1 : static_cast<std::uint64_t>(elapsed) + 1;
}

void BlockState::raise_to(std::atomic<std::uint64_t>& deadline, std::uint64_t until) {
  std::uint64_t seen = deadline.load();
  // A failed exchange loads the current value into `seen`, so the comparison is made afresh. The
  // loop ends once `until` is stored or another thread has set a deadline at least as late.
  while (seen < until && !deadline.compare_exchange_weak(seen, until)) {
  }
}

void BlockState::clear_all() {
  // `now_ms` is never below 1, so a deadline of 0 is always past. `hook_thread_running` and the
  // allowed keys are left as they are.
  block_keyboard_until = 0;
  block_mouse_until = 0;
  block_all_until = 0;
  key_step_river_until = 0;
  mouse_step_river_until = 0;
}

bool BlockState::keyboard_blocked(std::uint64_t now) const {
  // The comparison is strict: at the deadline itself the block is over.
  return now < block_keyboard_until.load() || now < block_all_until.load() ||
         now < key_step_river_until.load();
}

bool BlockState::mouse_blocked(std::uint64_t now) const {
  return now < block_mouse_until.load() || now < block_all_until.load() ||
         now < mouse_step_river_until.load();
}

bool BlockState::block_deadline_ahead() const {
  const std::uint64_t now = now_ms();
  return keyboard_blocked(now) || mouse_blocked(now);
}

void BlockState::set_allow_keys(std::vector<std::uint32_t> keys) {
  std::lock_guard guard(allow_mutex_);
  // The old list leaves in `keys` and is freed after the lock is released.
  allow_keys_.swap(keys);
}

std::vector<std::uint32_t> BlockState::allow_keys() const {
  std::lock_guard guard(allow_mutex_);
  // Returns a copy, so the caller can search it without holding the lock.
  return allow_keys_;
}

// Pieces that name no known key are skipped without an error, and an empty text gives an empty
// list.
std::vector<std::uint32_t> parse_block_allow_keys(std::string_view hotkey) {
  std::vector<std::uint32_t> keys;
  auto add = [&](std::initializer_list<std::uint32_t> vks) { keys.insert(keys.end(), vks); };
  while (true) {
    const auto plus = hotkey.find('+');
    // Without a further plus sign `plus` is `npos`, and the piece is the whole rest of the text.
    std::string_view piece = hotkey.substr(0, plus);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (!piece.empty()) {
      std::string lower(piece);
      for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower == "alt" || lower == "option") {
        add({0x12, 0xA4, 0xA5});
      } else if (lower == "shift") {
        add({0x10, 0xA0, 0xA1});
      } else if (lower == "ctrl" || lower == "control" || lower == "cmdorctrl" ||
                 lower == "commandorcontrol") {
        add({0x11, 0xA2, 0xA3});
      } else if (lower == "win" || lower == "cmd" || lower == "meta" || lower == "super" ||
                 lower == "command") {
        add({0x5B, 0x5C});
      } else if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z') {
        // The code of a letter key is its capital letter: "q" gives 0x51. Digits below stand for
        // themselves: "7" gives 0x37.
        keys.push_back(static_cast<std::uint32_t>(lower[0] - 'a' + 'A'));
      } else if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '9') {
        keys.push_back(static_cast<std::uint32_t>(lower[0]));
      } else if (auto vk = key_name_to_vk(piece)) {
        // Takes the piece as written, not `lower`, because these names depend on case.
        keys.push_back(*vk);
      }
    }
    if (plus == std::string_view::npos) break;
    // After a trailing plus sign the rest is empty; the next round adds nothing and ends the loop.
    hotkey.remove_prefix(plus + 1);
  }
  return keys;
}

bool physical_event_passes(const platform::PhysicalEvent& event, bool keyboard_blocked, bool mouse_blocked,
                           const std::vector<std::uint32_t>& allow_keys) {
  using K = platform::PhysicalEvent::Kind;
  switch (event.kind) {
    case K::key_release:
    case K::button_release: return true;
    case K::key_press: {
      if (!keyboard_blocked) return true;
      const auto key = key_for_evdev_code(event.evdev_code);
      // A key without a known code is held back, since it cannot be compared with the allowed
      // ones.
      return key && std::find(allow_keys.begin(), allow_keys.end(), key->vk) != allow_keys.end();
    }
    case K::button_press:
    // The mouse has no allowed buttons: while it is blocked only its releases pass.
    case K::motion: return !mouse_blocked;
  }
  // Reached only by a kind that the switch does not handle; it is held back even when nothing is
  // blocked.
  return false;
}

}  // namespace zt::effects
