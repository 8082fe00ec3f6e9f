#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace zt {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 with `bad_len` set to the length of the
// maximal ill-formed subpart there (Unicode Table 3-7).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_len) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  bad_len = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    bad_len = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // The maximal subpart: the lead byte and the continuation bytes that were still plausible.
      i += bad;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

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

namespace {

// The length of the white space scalar at the front of `text`, or 0 when it starts with anything else.
std::size_t white_space_prefix(std::string_view text) {
  const std::size_t n = std::min(lead_length(static_cast<unsigned char>(text.front())), text.size());
  const auto c = decode(text.substr(0, n));
  return c && is_white_space(*c) ? n : 0;
}

}  // namespace

std::string_view trim_unicode_white_space_end(std::string_view text) {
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

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = white_space_prefix(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  return trim_unicode_white_space_end(text);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t blank = white_space_prefix(text.substr(at));
    if (blank == 0) {
      at += std::min(lead_length(static_cast<unsigned char>(text[at])), text.size() - at);
      continue;
    }
    if (at > word_start) words.push_back(text.substr(word_start, at - word_start));
    at += blank;
    word_start = at;
  }
  if (at > word_start) words.push_back(text.substr(word_start, at - word_start));
  return words;
}

}  // namespace zt
