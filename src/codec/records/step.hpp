// One step of an effect: the thirteen kinds the effects engine runs, in their fixed order.
//
// The variant index is the kind's index; `step_kind_names` holds the "kind" tags in the same order.
// Member initialisers are the values a step read with that member absent gets; the members that
// have no such value (a key step's `code`, a delay's `ms`, ...) start empty or zero and a reader
// refuses a step without them. Steps are plain values: a copy is a deep copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zt::records {

// A picture or video shown on the overlay. It is a record of its own (the media step holds one),
// so its reading errors name "struct Media".
struct Media {
  std::string file{};
  std::string name{};
  std::string pos = "c";
  std::uint8_t size = 30;
  float seconds = 5.0f;
  std::uint8_t volume = 80;
  friend bool operator==(const Media&, const Media&) = default;
};

namespace step {

struct Key {
  std::string code{};  // required
  std::vector<std::string> mods{};
  std::uint32_t hold_ms = 40;
  std::uint32_t repeat = 1;
  std::uint32_t gap_ms = 60;
  float for_s = 0.0f;
  friend bool operator==(const Key&, const Key&) = default;
};

struct Hold {
  std::string code{};  // required
  std::vector<std::string> mods{};
  float seconds = 5.0f;
  friend bool operator==(const Hold&, const Hold&) = default;
};

struct Delay {
  std::uint32_t ms = 0;  // required
  friend bool operator==(const Delay&, const Delay&) = default;
};

struct Dim {
  std::uint8_t level = 85;
  std::string color = "#000000";
  float seconds = 5.0f;
  friend bool operator==(const Dim&, const Dim&) = default;
};

struct Brightness {
  std::uint8_t level = 0;  // required
  float seconds = 5.0f;
  friend bool operator==(const Brightness&, const Brightness&) = default;
};

struct Click {
  std::string button = "left";
  std::uint32_t repeat = 1;
  std::uint32_t gap_ms = 100;
  float for_s = 0.0f;
  friend bool operator==(const Click&, const Click&) = default;
};

struct Run {
  std::string path{};  // required
  std::string args{};
  bool hidden = false;
  friend bool operator==(const Run&, const Run&) = default;
};

struct Open {
  std::string url{};  // required
  bool on_game_screen = false;
  friend bool operator==(const Open&, const Open&) = default;
};

struct CloseGame {
  bool force = false;
  friend bool operator==(const CloseGame&, const CloseGame&) = default;
};

struct Block {
  bool keyboard = false;
  bool mouse = false;
  float seconds = 20.0f;
  friend bool operator==(const Block&, const Block&) = default;
};

struct MouseSpeed {
  std::uint8_t speed = 0;  // required
  float seconds = 20.0f;
  friend bool operator==(const MouseSpeed&, const MouseSpeed&) = default;
};

struct MouseWander {
  float seconds = 5.0f;
  std::uint32_t range = 600;
  friend bool operator==(const MouseWander&, const MouseWander&) = default;
};

}  // namespace step

using StepVariant =
    std::variant<step::Key, step::Hold, step::Delay, step::Dim, step::Brightness, step::Click, Media,
                 step::Run, step::Open, step::CloseGame, step::Block, step::MouseSpeed, step::MouseWander>;

// A distinct type (not an alias) so that it can be named in descriptors and overloads; std::visit and
// std::get work on it directly.
struct Step : StepVariant {
  using StepVariant::StepVariant;
  using StepVariant::operator=;
  [[nodiscard]] const StepVariant& variant() const { return *this; }
  [[nodiscard]] StepVariant& variant() { return *this; }
  friend bool operator==(const Step& a, const Step& b) { return a.variant() == b.variant(); }
};

inline constexpr std::array<std::string_view, 13> step_kind_names = {
    "key", "hold", "delay",      "dim",   "brightness",  "click",       "media",
    "run", "open", "close_game", "block", "mouse_speed", "mouse_wander"};

[[nodiscard]] inline std::string_view step_kind_name(const Step& s) {
  return step_kind_names[s.index()];
}

}  // namespace zt::records
