// Whether a donation's free text asks for a song, and what to ask the music service for: the first
// YouTube link in it (exactly as the donor wrote it), else a title after a request keyword at the
// start ("!sr", "песня:", ...), cut to 150 characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zt::music {

[[nodiscard]] std::optional<std::string> parse_request_link(std::string_view text);

}  // namespace zt::music
