// Standard base64 (RFC 4648 §4: "+" and "/", "=" padding), the text form of sealed blobs in
// config.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zt::config {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Only canonical text decodes: padding is required, and the bits that padding leaves over must be
// zero, so every blob has exactly one spelling. Anything else (white space included) is none.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zt::config
