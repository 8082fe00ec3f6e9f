// Unicode text helpers: full lower-casing, letters and digits and stepping through UTF-8 by scalar
// value (trimming White_Space is in utf8.hpp). All of it comes from ICU, so Cyrillic and every other
// script behave like Latin.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zt {

// The full Unicode lower-case mapping of valid UTF-8 (ill-formed bytes become U+FFFD first).
[[nodiscard]] std::string to_lower_full(std::string_view text);

// True only when `to_lower_full` gives the text back unchanged (U+FFFD, which may stand for bad
// bytes, counts as a change).
[[nodiscard]] bool is_lower_full(std::string_view text);

// False only when the text certainly has no letter that lower-casing changes: ASCII and basic
// Cyrillic are judged by their bytes, anything else counts as "may have". No table look-ups.
[[nodiscard]] bool may_have_upper(std::string_view text);

// Unicode alphabetic or numeric: what counts as part of a word.
[[nodiscard]] bool is_letter_or_digit(char32_t c);

// The scalar value that starts at `at` (U+FFFD for an ill-formed sequence); `at` moves behind it.
[[nodiscard]] char32_t next_scalar(std::string_view text, std::size_t& at);
// The scalar value that ends at `at`; `at` moves to its start. `at` must be above 0.
[[nodiscard]] char32_t previous_scalar(std::string_view text, std::size_t& at);

// How many scalar values the text holds.
[[nodiscard]] std::size_t scalar_count(std::string_view text);

// Outside text fit to be read aloud or written to the feed: the C0 controls but tab and line feed,
// DEL, the C1 controls and the bidi embeddings, overrides and isolates (U+202A-202E, U+2066-2069)
// are dropped, so that a viewer's text can neither ring, steer a terminal nor turn round the rest of a
// line. Everything else is kept byte for byte, ill-formed sequences too.
[[nodiscard]] std::string without_control_characters(std::string_view text);

}  // namespace zt
