/*
 * Reduces pasted text to the token by trimming it, finding the marker and cutting at the next
 * delimiter.
 */
#include "shared/config/widget_link.hpp"

#include "core/utf8.hpp"

namespace zt::config {


std::string token_from_widget_link(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  constexpr std::string_view marker = "token=";
  const std::size_t at = trimmed.find(marker);
  if (at == std::string_view::npos) return std::string(trimmed);
  std::string_view rest = trimmed.substr(at + marker.size());
  // With no delimiter the search gives npos, and substr then keeps everything.
  return std::string(rest.substr(0, rest.find_first_of(" #&")));
}

}  // namespace zt::config
