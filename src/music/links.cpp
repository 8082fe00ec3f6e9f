/*
 * Looks for a song request in free text in two passes: the first word that is a link to one of the
 * listed hosts wins, and only without one is the start of the text compared with the keywords.
 * Matching works on lower-cased copies, while the result is cut from the original text, so its
 * letter case survives. Titles are cut between whole scalars, so no character is split.
 */
#include "music/links.hpp"

#include <array>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace zt::music {
namespace {

constexpr std::string_view kTrimmed = "!\"'(),.<>";
// The closing slash is part of the match, so a bare "youtube.com" is no link.
constexpr std::array<std::string_view, 3> kHosts = {"youtube.com/", "youtu.be/", "music.youtube.com/"};
// Compared with lower-cased text, so new entries must be in lower case.
constexpr std::array<std::string_view, 16> kKeywords = {
    "!sr",     "!song",   "song:",  "track:", "песня:", "песня ",  "трек:",   "трек ",
    "музыка:", "музыка ", "заказ:", "пісня:", "пісня ", "музика:", "музика ", "замовлення:"};
constexpr std::size_t kTitleLimit = 150;

std::string_view trim_set(std::string_view word) {
  const auto first = word.find_first_not_of(kTrimmed);
  if (first == std::string_view::npos) return {};
  const auto last = word.find_last_not_of(kTrimmed);
  return word.substr(first, last - first + 1);
}

void strip_repeated(std::string_view& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

bool is_youtube_link(std::string_view word) {
  const std::string lower = to_lower_full(word);
  std::string_view rest = lower;
  strip_repeated(rest, "https://");
  strip_repeated(rest, "http://");
  strip_repeated(rest, "www.");
  strip_repeated(rest, "m.");
  for (auto host : kHosts) {
    if (rest.starts_with(host)) return true;
  }
  return false;
}

// The words of the text split at Unicode White_Space.
template <class F>
bool for_each_word(std::string_view text, F&& fn) {
  std::size_t at = 0;
  std::size_t start = 0;
  while (at < text.size()) {
    const std::size_t before = at;
    const char32_t c = next_scalar(text, at);
    // A single scalar that trims to nothing is white space.
    if (trim_unicode_white_space(text.substr(before, at - before)).empty()) {
      (void)c;
      if (before > start && fn(text.substr(start, before - start))) return true;
      start = at;
    }
  }
  return at > start && fn(text.substr(start, at - start));
}

// The first `limit` scalar values.
std::string_view first_scalars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) (void)next_scalar(text, at);
  return text.substr(0, at);
}

// Where, in `text`, the characters end whose lower-cased form is `keyword`; none when they are not
// its start. Lower-casing may change a character's length, so the text is walked scalar by scalar.
std::optional<std::size_t> keyword_end(std::string_view text, std::string_view keyword) {
  std::size_t at = 0;
  std::string lowered;
  // For "ПЕСНЯ: x" and "песня:" the loop stops after six scalars and the result is 11: five
  // letters of two bytes each and the colon.
  while (lowered.size() < keyword.size() && at < text.size()) {
    const std::size_t before = at;
    (void)next_scalar(text, at);
    lowered += to_lower_full(text.substr(before, at - before));
  }
  if (lowered == keyword) return at;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_request_link(std::string_view text) {
  std::optional<std::string> link;
  for_each_word(text, [&](std::string_view word) {
    const std::string_view trimmed = trim_set(word);
    if (trimmed.empty() || !is_youtube_link(trimmed)) return false;
    link = std::string(trimmed);
    return true;
  });
  if (link) return link;

  const std::string_view whole = trim_unicode_white_space(text);
  for (auto keyword : kKeywords) {
    const auto end = keyword_end(whole, keyword);
    if (!end) continue;
    std::string_view rest = trim_unicode_white_space(whole.substr(*end));
    while (rest.starts_with(':')) rest.remove_prefix(1);
    // For "!song:: Title" the rest is ":: Title", then " Title" once the colons are gone, hence
    // the second trim.
    rest = trim_unicode_white_space(rest);
    // A title of fewer than two characters does not end the search; the later keywords are still
    // tried.
    if (scalar_count(rest) >= 2) return std::string(first_scalars(rest, kTitleLimit));
  }
  return std::nullopt;
}

}  // namespace zt::music
