// The games' own key names turned into the program's key names (KeyboardEvent.code names plus
// "Mouse1" to "Mouse5", "WheelUp" and "WheelDown"): Valve's Source names, the Unreal engine's names,
// and the modifier words of Dota 2 and PUBG. A name a converter does not know gives nothing, and
// the caller drops that bind. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::ai::binds {

// Source engine names ("w", "MOUSE4", "kp_enter", "F5"): ASCII case ignored, white space trimmed.
[[nodiscard]] std::optional<std::string> source_key_to_code(std::string_view name);
// Unreal engine names ("A", "One", "NumPadSeven", "SpaceBar"): exactly as written.
[[nodiscard]] std::optional<std::string> unreal_key_to_code(std::string_view name);
// "LSHIFT+LCTRL" gives shift, ctrl; unknown pieces are dropped, repeats kept.
[[nodiscard]] std::vector<std::string> dota_modifier_words(std::string_view text);
// The flags after a PUBG key name ("bShift=True,bAlt=True"): always in the order shift, ctrl, alt.
[[nodiscard]] std::vector<std::string> pubg_modifier_flags(std::string_view parameters);

}  // namespace zt::ai::binds
