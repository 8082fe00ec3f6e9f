/*
 * Finds embedded files by binary search and picks a Content-Type from a fixed list of extensions.
 * The two functions are independent and keep no state: a caller looks up the bytes with one and
 * labels them with the other, using the same path.
 */
#include "platform/shell/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zt::platform::shell {

std::optional<std::string_view> find_asset(AssetTable table, std::string_view path) {
  // lower_bound gives the first entry not less than path, which may be a neighbour or the end,
  // hence the check after it. In an unsorted table, files that exist could be missed.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const embedded::File& f, std::string_view p) { return f.path < p; });
  if (it == table.end() || it->path != path) return std::nullopt;
  return it->bytes;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
  }};
  // The folders are cut off first, so that a dot in one is not taken for an extension:
  // "v1.2/README" has none.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto ext = name.substr(dot);
  for (const auto& [e, type] : types) {
    if (ext.size() == e.size() && std::equal(ext.begin(), ext.end(), e.begin(), [](char a, char b) {
          // Only the requested name is folded to lower case, so the extensions in the table must
          // be written in lower case.
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace zt::platform::shell
