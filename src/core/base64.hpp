// Standard base64 (RFC 4648 §4: "+" and "/", "=" padding): the text form of sealed blobs in
// keyring.json and config.json, which the maker's other programs write and read the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zt {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Only the canonical spelling decodes: padding is required, bits that the padding leaves over must
// be zero, and nothing outside the alphabet (white space included) is skipped.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zt
