// The built-in pages: looked up in the table embedded at build time, by exact name only.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "embedded/file.hpp"

namespace zt::platform::shell {

using AssetTable = std::span<const embedded::File>;

// The file whose path is exactly `path` ("index.html", "lib/ipc.js"); no normalising, no index
// files, no case folding. The table must be sorted by path (zt_embed_files makes it so).
[[nodiscard]] std::optional<std::string_view> find_asset(AssetTable table, std::string_view path);

// The Content-Type for a file name, by its extension; "application/octet-stream" when unknown.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

// The Content-Security-Policy every built-in page is served with: only the program's own scripts,
// styles and fonts; pictures and videos also from the media folder; requests only to the command
// channel. No inline scripts, no eval, no plug-ins, no framing.
inline constexpr std::string_view builtin_page_csp =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "img-src 'self' tiller://media data: blob:; media-src 'self' tiller://media blob:; "
    "connect-src 'self' tiller://ipc; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace zt::platform::shell
