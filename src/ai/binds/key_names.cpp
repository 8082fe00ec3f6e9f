/*
 * Turns key names from game configs into the program's codes, by rule where a name has a pattern
 * and by table where it has none. Both key converters try single characters first, then function
 * keys, and search a table last; they share the function key reader and the table search. The
 * Source path trims and folds the name to upper case before matching, while the Unreal path
 * compares it as written. The modifier functions stand apart: they return plain words and use no
 * table. Nothing here changes shared state, so calls may come in any order.
 */
#include "ai/binds/key_names.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "core/utf8.hpp"

namespace zt::ai::binds {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Searched only with names of one byte, after letters and digits have been handled, so a longer
// key added here would never match. Spelled-out names belong in kSourceNames.
constexpr std::array kSourcePunctuation = {
    Pair{"'", "Quote"},      Pair{",", "Comma"},        Pair{"-", "Minus"},     Pair{".", "Period"},
    Pair{"/", "Slash"},      Pair{";", "Semicolon"},    Pair{"=", "Equal"},     Pair{"[", "BracketLeft"},
    Pair{"\\", "Backslash"}, Pair{"]", "BracketRight"}, Pair{"`", "Backquote"},
};

// The name is folded to upper case before the search, so a key with a lower-case letter here could
// never match. SHIFT, CTRL and ALT without a side mean the left key. Keypad keys go by their
// navigation names, so KP_HOME is Numpad7 and KP_INS is Numpad0.
constexpr std::array kSourceNames = {
    Pair{"SHIFT", "ShiftLeft"},
    Pair{"LSHIFT", "ShiftLeft"},
    Pair{"RSHIFT", "ShiftRight"},
    Pair{"CTRL", "ControlLeft"},
    Pair{"LCTRL", "ControlLeft"},
    Pair{"RCTRL", "ControlRight"},
    Pair{"ALT", "AltLeft"},
    Pair{"LALT", "AltLeft"},
    Pair{"RALT", "AltRight"},
    Pair{"TAB", "Tab"},
    Pair{"SPACE", "Space"},
    Pair{"ENTER", "Enter"},
    Pair{"ESCAPE", "Escape"},
    Pair{"BACKSPACE", "Backspace"},
    Pair{"CAPSLOCK", "CapsLock"},
    Pair{"NUMLOCK", "NumLock"},
    Pair{"SCROLLLOCK", "ScrollLock"},
    Pair{"PAUSE", "Pause"},
    Pair{"SEMICOLON", "Semicolon"},
    Pair{"INS", "Insert"},
    Pair{"DEL", "Delete"},
    Pair{"HOME", "Home"},
    Pair{"END", "End"},
    Pair{"PGUP", "PageUp"},
    Pair{"PGDN", "PageDown"},
    Pair{"UPARROW", "ArrowUp"},
    Pair{"DOWNARROW", "ArrowDown"},
    Pair{"LEFTARROW", "ArrowLeft"},
    Pair{"RIGHTARROW", "ArrowRight"},
    Pair{"KP_INS", "Numpad0"},
    Pair{"KP_END", "Numpad1"},
    Pair{"KP_DOWNARROW", "Numpad2"},
    Pair{"KP_PGDN", "Numpad3"},
    Pair{"KP_LEFTARROW", "Numpad4"},
    Pair{"KP_5", "Numpad5"},
    Pair{"KP_RIGHTARROW", "Numpad6"},
    Pair{"KP_HOME", "Numpad7"},
    Pair{"KP_UPARROW", "Numpad8"},
    Pair{"KP_PGUP", "Numpad9"},
    Pair{"KP_DEL", "NumpadDecimal"},
    Pair{"KP_SLASH", "NumpadDivide"},
    Pair{"KP_MULTIPLY", "NumpadMultiply"},
    Pair{"KP_MINUS", "NumpadSubtract"},
    Pair{"KP_PLUS", "NumpadAdd"},
    Pair{"KP_ENTER", "NumpadEnter"},
    Pair{"MOUSE1", "Mouse1"},
    Pair{"MOUSE2", "Mouse2"},
    Pair{"MOUSE3", "Mouse3"},
    Pair{"MOUSE4", "Mouse4"},
    Pair{"MOUSE5", "Mouse5"},
    Pair{"MWHEELUP", "WheelUp"},
    Pair{"MWHEELDOWN", "WheelDown"},
};

// The index is the digit itself: "Seven" at index 7 becomes Digit7 or Numpad7, so the order must
// stay.
constexpr std::array kDigitWords = {"Zero", "One", "Two",   "Three", "Four",
                                    "Five", "Six", "Seven", "Eight", "Nine"};

// Matched with exact case. Entries that map to themselves, such as "Tab", are still needed,
// because a name absent from the table gives nothing. The bare arithmetic names mean keypad keys:
// "Subtract" is NumpadSubtract, whereas "Hyphen" is Minus.
constexpr std::array kUnrealNames = {
    Pair{"LeftMouseButton", "Mouse1"},
    Pair{"RightMouseButton", "Mouse2"},
    Pair{"MiddleMouseButton", "Mouse3"},
    Pair{"ThumbMouseButton", "Mouse4"},
    Pair{"ThumbMouseButton2", "Mouse5"},
    Pair{"MouseScrollUp", "WheelUp"},
    Pair{"MouseScrollDown", "WheelDown"},
    Pair{"LeftShift", "ShiftLeft"},
    Pair{"RightShift", "ShiftRight"},
    Pair{"LeftControl", "ControlLeft"},
    Pair{"RightControl", "ControlRight"},
    Pair{"LeftAlt", "AltLeft"},
    Pair{"RightAlt", "AltRight"},
    Pair{"Tab", "Tab"},
    Pair{"SpaceBar", "Space"},
    Pair{"Enter", "Enter"},
    Pair{"Escape", "Escape"},
    Pair{"BackSpace", "Backspace"},
    Pair{"CapsLock", "CapsLock"},
    Pair{"NumLock", "NumLock"},
    Pair{"ScrollLock", "ScrollLock"},
    Pair{"Pause", "Pause"},
    Pair{"Insert", "Insert"},
    Pair{"Delete", "Delete"},
    Pair{"Home", "Home"},
    Pair{"End", "End"},
    Pair{"PageUp", "PageUp"},
    Pair{"PageDown", "PageDown"},
    Pair{"Up", "ArrowUp"},
    Pair{"Down", "ArrowDown"},
    Pair{"Left", "ArrowLeft"},
    Pair{"Right", "ArrowRight"},
    Pair{"Tilde", "Backquote"},
    Pair{"Hyphen", "Minus"},
    Pair{"Equals", "Equal"},
    Pair{"LeftBracket", "BracketLeft"},
    Pair{"RightBracket", "BracketRight"},
    Pair{"Backslash", "Backslash"},
    Pair{"Semicolon", "Semicolon"},
    Pair{"Apostrophe", "Quote"},
    Pair{"Comma", "Comma"},
    Pair{"Period", "Period"},
    Pair{"Slash", "Slash"},
    Pair{"Add", "NumpadAdd"},
    Pair{"Subtract", "NumpadSubtract"},
    Pair{"Multiply", "NumpadMultiply"},
    Pair{"Divide", "NumpadDivide"},
    Pair{"Decimal", "NumpadDecimal"},
};

// Linear search in which the first match wins. N is deduced, so tables of different lengths share
// this one function.
template <std::size_t N>
std::optional<std::string> look_up(const std::array<Pair, N>& table, std::string_view name) {
  for (const auto& [from, to] : table) {
    if (from == name) return std::string(to);
  }
  return std::nullopt;
}

// Only the bytes a to z change, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through intact.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The number of "F<digits>" (an optional '+' before them) when it is 1 to 24.
std::optional<int> function_key_number(std::string_view name) {
  // The F must be upper case. Source names arrive already folded, so "f12" works there but not as
  // an Unreal name. The length test also keeps digits non-empty for the front() below.
  if (name.size() < 2 || name[0] != 'F') return std::nullopt;
  std::string_view digits = name.substr(1);
  // Drops one plus only: "F++5" still holds a plus and fails the digit check, and "F+" is left
  // empty.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // std::from_chars would accept a minus sign, so it is refused here along with other
    // non-digits.
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leading zeros and long runs of them still read as a small number.
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for int comes back as an error and gives nothing, just like one outside 1
  // to 24.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value < 1 || value > 24) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> source_key_to_code(std::string_view name) {
  const std::string upper = ascii_upper(trim_unicode_white_space(name));
  // This test comes before the function keys so that a lone "F" is the letter, KeyF. The size is
  // in bytes, so "é" counts as two, skips this branch and matches nothing further down. An empty
  // name also falls through to nothing.
  if (upper.size() == 1) {
    const char c = upper[0];
    if (c >= 'A' && c <= 'Z') return std::string("Key") + c;
    if (c >= '0' && c <= '9') return std::string("Digit") + c;
    return look_up(kSourcePunctuation, upper);
  }
  // The code is rebuilt from the number, so "f05" comes out as "F5".
  if (auto number = function_key_number(upper)) return "F" + std::to_string(*number);
  return look_up(kSourceNames, upper);
}

std::optional<std::string> unreal_key_to_code(std::string_view name) {
  if (name.size() == 1) {
    // Lower-case letters and digit characters are refused: digits arrive as words in this naming,
    // "One" rather than "1".
    if (name[0] >= 'A' && name[0] <= 'Z') return std::string("Key") + name[0];
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kDigitWords.size(); ++i) {
    if (name == kDigitWords[i]) return "Digit" + std::to_string(i);
    // The prefix test must come first, since substr(6) throws on a name shorter than six
    // characters. "NumPadSeven" leaves "Seven" and gives Numpad7; a bare "NumPad" leaves an empty
    // word that matches no digit.
    if (name.starts_with("NumPad") && name.substr(6) == kDigitWords[i]) return "Numpad" + std::to_string(i);
  }
  // "F05" and "F+5" name F5 as well; the program knows only the plain spelling.
  if (auto number = function_key_number(name)) return "F" + std::to_string(*number);
  return look_up(kUnrealNames, name);
}

// Cuts the text at each plus and keeps the words in the order written, without a left or right
// side. "++SHIFT+" is cut into two empty pieces, "SHIFT" and another empty piece, and gives just
// shift.
std::vector<std::string> dota_modifier_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  for (;;) {
    const std::size_t plus = text.find('+', at);
    const std::string piece = ascii_upper(
        trim_unicode_white_space(text.substr(at, plus == std::string_view::npos ? plus : plus - at)));
    if (piece == "ALT" || piece == "LALT" || piece == "RALT") {
      words.emplace_back("alt");
    } else if (piece == "CTRL" || piece == "LCTRL" || piece == "RCTRL") {
      words.emplace_back("ctrl");
    } else if (piece == "SHIFT" || piece == "LSHIFT" || piece == "RSHIFT") {
      words.emplace_back("shift");
    }
    // Has to leave before the next line: npos + 1 wraps to 0, and the loop would start over from
    // the beginning without end.
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  return words;
}

// Looks for each flag anywhere in the text, so separators and position don't matter and a repeated
// flag still adds one word. The order of these three tests is the order of the result. Case must
// match, and "bShift=False" adds nothing.
std::vector<std::string> pubg_modifier_flags(std::string_view parameters) {
  std::vector<std::string> words;
  if (parameters.find("bShift=True") != std::string_view::npos) words.emplace_back("shift");
  if (parameters.find("bCtrl=True") != std::string_view::npos) words.emplace_back("ctrl");
  if (parameters.find("bAlt=True") != std::string_view::npos) words.emplace_back("alt");
  return words;
}

}  // namespace zt::ai::binds
