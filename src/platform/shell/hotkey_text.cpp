/*
 * Turns hotkey text into modifier bits, a code name and a keysym name. parse_hotkey cuts the text
 * at each '+', trims the pieces and walks them from left to right; with several pieces it asks
 * modifier_of first and gives what that does not know to key_of, whose match completes the
 * combination. The resulting views point into the static tables here, not into the caller's text,
 * so a combo stays valid after that text is gone.
 */
#include "platform/shell/hotkey_text.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace zt::platform::shell {
namespace {

// One accepted spelling of a key. Rows may share a code, as Esc and Escape do, so aliases give
// equal combos.
struct KeyName {
  std::string_view name;  // as accepted (compared ignoring case)
  std::string_view code;  // canonical code name
  std::string_view keysym;
};

// Letters, digits and function keys are made by rule below; this table holds the rest.
constexpr KeyName named_keys[] = {
    {"Home", "Home", "Home"},
    {"End", "End", "End"},
    {"PageUp", "PageUp", "Prior"},
    {"PageDown", "PageDown", "Next"},
    {"Insert", "Insert", "Insert"},
    {"Delete", "Delete", "Delete"},
    {"ArrowUp", "ArrowUp", "Up"},
    {"ArrowDown", "ArrowDown", "Down"},
    {"ArrowLeft", "ArrowLeft", "Left"},
    {"ArrowRight", "ArrowRight", "Right"},
    {"Up", "ArrowUp", "Up"},
    {"Down", "ArrowDown", "Down"},
    {"Left", "ArrowLeft", "Left"},
    {"Right", "ArrowRight", "Right"},
    {"Escape", "Escape", "Escape"},
    {"Esc", "Escape", "Escape"},
    {"Enter", "Enter", "Return"},
    {"Return", "Enter", "Return"},
    {"Tab", "Tab", "Tab"},
    {"Space", "Space", "space"},
    {"Backspace", "Backspace", "BackSpace"},
    {"PrintScreen", "PrintScreen", "Print"},
    {"ScrollLock", "ScrollLock", "Scroll_Lock"},
    {"Pause", "Pause", "Pause"},
    {"Numpad0", "Numpad0", "KP_0"},
    {"Numpad1", "Numpad1", "KP_1"},
    {"Numpad2", "Numpad2", "KP_2"},
    {"Numpad3", "Numpad3", "KP_3"},
    {"Numpad4", "Numpad4", "KP_4"},
    {"Numpad5", "Numpad5", "KP_5"},
    {"Numpad6", "Numpad6", "KP_6"},
    {"Numpad7", "Numpad7", "KP_7"},
    {"Numpad8", "Numpad8", "KP_8"},
    {"Numpad9", "Numpad9", "KP_9"},
    {"NumpadAdd", "NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "NumpadEnter", "KP_Enter"},
    {"Minus", "Minus", "minus"},
    {"Equal", "Equal", "equal"},
    {"BracketLeft", "BracketLeft", "bracketleft"},
    {"BracketRight", "BracketRight", "bracketright"},
    {"Backslash", "Backslash", "backslash"},
    {"Semicolon", "Semicolon", "semicolon"},
    {"Quote", "Quote", "apostrophe"},
    {"Backquote", "Backquote", "grave"},
    {"Comma", "Comma", "comma"},
    {"Period", "Period", "period"},
    {"Slash", "Slash", "slash"},
    {"IntlBackslash", "IntlBackslash", "less"},
    {"ContextMenu", "ContextMenu", "Menu"},
    {"CapsLock", "CapsLock", "Caps_Lock"},
};

// Single punctuation characters, by the key that types them on a US layout.
constexpr KeyName punctuation[] = {
    {"-", "Minus", "minus"},
    {"=", "Equal", "equal"},
    {"[", "BracketLeft", "bracketleft"},
    {"]", "BracketRight", "bracketright"},
    {"\\", "Backslash", "backslash"},
    {";", "Semicolon", "semicolon"},
    {"'", "Quote", "apostrophe"},
    {"`", "Backquote", "grave"},
    {",", "Comma", "comma"},
    {".", "Period", "period"},
    {"/", "Slash", "slash"},
};

// The generated names must outlive the call: views into these tables.
constexpr std::array<std::string_view, 26> letter_codes{
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
// Runs parallel to letter_codes: index 18 is KeyS there and s here, so both must keep the same
// order.
constexpr std::string_view letter_syms = "abcdefghijklmnopqrstuvwxyz";
constexpr std::array<std::string_view, 10> digit_codes{"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                       "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
constexpr std::string_view digit_syms = "0123456789";
// The code name doubles as the keysym name for these keys, so one table serves both.
constexpr std::array<std::string_view, 24> function_codes{
    "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

// ASCII only and independent of the locale; bytes outside A to Z pass unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length test comes first so that the loop can index both views with i.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Narrows the view without copying; a piece of blanks comes back empty, which parse_hotkey
// refuses.
std::string_view trim(std::string_view s) {
  auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Returns 0 for a name that is no modifier, which works because each listed bit is non-zero. A new
// row needs the array size raised too, or the initialiser does not compile.
std::uint8_t modifier_of(std::string_view token) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 13> names{{
      {"alt", modifier_alt},
      {"option", modifier_alt},
      {"ctrl", modifier_ctrl},
      {"control", modifier_ctrl},
      {"cmdorctrl", modifier_ctrl},
      {"cmdorcontrol", modifier_ctrl},
      {"commandorctrl", modifier_ctrl},
      {"commandorcontrol", modifier_ctrl},
      {"shift", modifier_shift},
      {"super", modifier_super},
      {"cmd", modifier_super},
      {"command", modifier_super},
      {"meta", modifier_super},
  }};
  for (const auto& [name, bit] : names) {
    if (same_ignoring_case(token, name)) return bit;
  }
  return 0;
}

// The key of a token: (code, keysym name), or empty views when unknown.
std::pair<std::string_view, std::string_view> key_of(std::string_view token) {
  // One character is settled here and never reaches the loops below: 'S' is lowered to s, index
  // 18, and gives KeyS and s. Punctuation has no case, so it is compared exactly. A '+' cannot
  // arrive, as parse_hotkey splits on it.
  if (token.size() == 1) {
    char c = lower(token[0]);
    if (c >= 'a' && c <= 'z') return {letter_codes[c - 'a'], letter_syms.substr(c - 'a', 1)};
    if (c >= '0' && c <= '9') return {digit_codes[c - '0'], digit_syms.substr(c - '0', 1)};
    for (const auto& k : punctuation) {
      if (k.name == token) return {k.code, k.keysym};
    }
    return {};
  }
  for (std::size_t i = 0; i < letter_codes.size(); ++i) {
    if (same_ignoring_case(token, letter_codes[i])) return {letter_codes[i], letter_syms.substr(i, 1)};
  }
  for (std::size_t i = 0; i < digit_codes.size(); ++i) {
    if (same_ignoring_case(token, digit_codes[i])) return {digit_codes[i], digit_syms.substr(i, 1)};
  }
  for (auto code : function_codes) {
    if (same_ignoring_case(token, code)) return {code, code};
  }
  // The matching row supplies the canonical code, so Return gives the code Enter with the keysym
  // Return.
  for (const auto& k : named_keys) {
    if (same_ignoring_case(token, k.name)) return {k.code, k.keysym};
  }
  // No table row has an empty code, so the caller can tell an unknown token by the code alone.
  return {};
}

}  // namespace

Result<HotkeyCombo> parse_hotkey(std::string_view text) {
  std::string keys(text);
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Each pass adds one piece, even for empty text, so tokens is never empty: Ctrl++A gives Ctrl,
  // an empty piece and A.
  while (true) {
    auto plus = text.find('+', start);
    // For Ctrl+A the first piece has length 4 - 0, and the second starts at 5 and takes the rest,
    // since npos as a count means up to the end. After a trailing '+' start equals the text's
    // length, which substr allows and answers with an empty view.
    tokens.push_back(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  HotkeyCombo combo;
  bool has_key = false;
  // The first problem from the left decides the failure: in A+Ctrl the key is already set when
  // Ctrl is reached, so Ctrl is refused without being looked up.
  for (auto token : tokens) {
    if (token.empty()) return fail("hotkey.empty_part", {{"keys", keys}});
    if (has_key) return fail("hotkey.after_key", {{"keys", keys}, {"token", token}});
    // A lone piece skips the modifier lookup, so Shift alone is an unknown key, not a text without
    // a key.
    if (tokens.size() > 1) {
      if (auto bit = modifier_of(token)) {
        // Bits are or-ed, so a repeated modifier changes nothing.
        combo.modifiers |= bit;
        continue;
      }
    }
    auto [code, keysym] = key_of(token);
    if (code.empty()) return fail("hotkey.unknown_key", {{"keys", keys}, {"key", token}});
    combo.code = code;
    combo.keysym_name = keysym;
    has_key = true;
  }
  // Reached without a key only when there were several pieces and all were modifiers.
  if (!has_key) return fail("hotkey.no_key", {{"keys", keys}});
  return combo;
}

}  // namespace zt::platform::shell
