// Parsing JSON text into a json::Value for the shared library's own small files (catalogues,
// settings.json). One entry point, so the reader behind it can change without touching its callers.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"

namespace zt::zav {

// The value of a complete JSON text (RFC 8259; nesting at most 128 deep; a key given twice keeps
// its last value), or the reader's message.
[[nodiscard]] std::expected<json::Value, std::string> parse_json_text(std::string_view text);

}  // namespace zt::zav
