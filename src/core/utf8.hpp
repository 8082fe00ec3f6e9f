// UTF-8 checks and the lossy conversion applied to text from the system (paths, window titles,
// environment, file contents) before it enters a record or a message: every ill-formed sequence
// becomes U+FFFD, so everything past this point may assume valid UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zt {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Valid input comes back unchanged; each maximal ill-formed subpart becomes one U+FFFD
// (the "substitution of maximal subparts" practice of Unicode §3.9).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Trims Unicode White_Space (the 25 code points of the property) at both ends of valid UTF-8.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

// Trims Unicode White_Space at the end only.
[[nodiscard]] std::string_view trim_unicode_white_space_end(std::string_view text);

// The words of valid UTF-8 between runs of Unicode White_Space; none for blank text.
[[nodiscard]] std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// Appends the UTF-8 form of a scalar value (callers pass no surrogates).
void append_utf8(std::string& out, char32_t scalar);

}  // namespace zt
