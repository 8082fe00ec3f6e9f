/*
 * Builds the scope text for a sign-in and picks the client id to use. Scope lists are split into
 * words by decoding UTF-8 one code point at a time, and the words of both lists are then joined
 * with repeats dropped. The words are handled as views into the caller's text until they are
 * copied into the result.
 */
#include "shared/twitch_auth/scopes.hpp"

#include <vector>

#include "core/utf8.hpp"

namespace zt::twitch_auth {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point at `i` and its length in bytes; a byte that starts no well-formed sequence counts
// as one non-space character.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  // Each longer form compares its length with this before reading on, so a sequence cut short by
  // the end of the text is not read past it. The ideographic space E3 80 80 takes the three-byte
  // branch: 0x3 << 12 gives 0x3000.
  const std::size_t left = text.size() - i;
  if (b(0) < 0x80) return {b(0), 1};
  if ((b(0) & 0xE0) == 0xC0 && left >= 2) return {(b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu), 2};
  if ((b(0) & 0xF0) == 0xE0 && left >= 3)
    return {(b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu), 3};
  if ((b(0) & 0xF8) == 0xF0 && left >= 4)
    return {(b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu), 4};
  return {0xFFFD, 1};
}

void append_words(std::string_view text, std::vector<std::string_view>& words) {
  // Start of the current word, or npos between words, so a run of several spaces adds no empty
  // word.
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = code_point_at(text, i);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  // The last word has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
}

}  // namespace

std::string merge_scopes(std::string_view first, std::string_view second) {
  std::vector<std::string_view> words;
  append_words(first, words);
  append_words(second, words);
  std::vector<std::string_view> kept;
  std::string merged;
  for (std::string_view word : words) {
    bool seen = false;
    for (std::string_view k : kept) seen = seen || k == word;
    if (seen) continue;
    kept.push_back(word);
    if (!merged.empty()) merged += ' ';
    merged += word;
  }
  return merged;
}

std::string sign_in_scopes() {
  return merge_scopes(kFullScopes, kBasicScopes);
}

std::string twitch_client_id(std::string_view configured, std::string_view built_in) {
  // Trimming needs valid UTF-8; an id that is not valid is used unchanged and still wins over
  // `built_in`.
  const std::string_view trimmed =
      is_valid_utf8(configured) ? trim_unicode_white_space(configured) : configured;
  return std::string(trimmed.empty() ? built_in : trimmed);
}

}  // namespace zt::twitch_auth
