// A run step's argument text as a list of arguments, split the way a POSIX shell splits a word list,
// and nothing more: no variables, no globbing, no commands. The text is never run by a shell.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zt::effects {

// Blanks separate words; '...' keeps everything inside as it is; "..." keeps everything but lets a
// backslash escape ", \, $ and `; a backslash outside quotes keeps the next character. An unclosed
// quote fails with the reason text.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> split_shell_words(std::string_view text);

}  // namespace zt::effects
