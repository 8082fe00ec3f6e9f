#include "shared/config/widget_link.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace zt::config {
namespace {

// The White_Space property of Unicode: a closed list that has not changed since Unicode 6.3.
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_white_space(char32_t c) {
  return std::ranges::find(kWhiteSpace, c) != kWhiteSpace.end();
}

// The scalar encoded by exactly `bytes` (one well-formed UTF-8 sequence), or none.
std::optional<char32_t> decode(std::string_view bytes) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t n = bytes.size();
  if (n == 1) return b(0) < 0x80 ? std::optional<char32_t>(b(0)) : std::nullopt;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
  }
  char32_t c = 0;
  if (n == 2 && (b(0) & 0xE0) == 0xC0) {
    c = (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    return c >= 0x80 ? std::optional(c) : std::nullopt;
  }
  if (n == 3 && (b(0) & 0xF0) == 0xE0) {
    c = (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    return c >= 0x800 && (c < 0xD800 || c > 0xDFFF) ? std::optional(c) : std::nullopt;
  }
  return std::nullopt;  // every white space character fits in three bytes
}

std::size_t lead_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = std::min(lead_length(static_cast<unsigned char>(text.front())), text.size());
    const auto c = decode(text.substr(0, n));
    if (!c || !is_white_space(*c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // The last scalar starts at most three continuation bytes before the end.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const auto c = decode(text.substr(start));
    if (!c || !is_white_space(*c)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string token_from_widget_link(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  constexpr std::string_view marker = "token=";
  const std::size_t at = trimmed.find(marker);
  if (at == std::string_view::npos) return std::string(trimmed);
  std::string_view rest = trimmed.substr(at + marker.size());
  return std::string(rest.substr(0, rest.find_first_of(" #&")));
}

}  // namespace zt::config
