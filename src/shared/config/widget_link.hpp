// The donation widget token as the streamer pastes it: the bare token, or the whole widget link
// whose query carries "token=...".
#pragma once

#include <string>
#include <string_view>

namespace zt::config {

// Trims Unicode White_Space from both ends; when the rest holds "token=", gives what follows its
// first occurrence up to the first blank, '#' or '&' (or the end), else the whole trimmed text.
// "  abc \n" -> "abc"; "https://x/widget?token=abc&v=1" -> "abc"; "...?token=#x" -> "".
[[nodiscard]] std::string token_from_widget_link(std::string_view text);

}  // namespace zt::config
