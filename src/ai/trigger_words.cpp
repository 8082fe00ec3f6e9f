/*
 * Finds which action a message names by searching its lower-cased text for the actions' trigger
 * words. The text is lowered once into a LoweredText, whose pair index discards most words before
 * any search. What remains goes through find_word_matches, then through preceded_by_negation, and
 * match_action_by_words settles overlaps between actions. Spans are byte offsets into the lowered
 * text, not the original message, whose length may differ. adjust_tp_action is a separate step
 * applied to an action already chosen.
 */
#include "ai/trigger_words.hpp"

#include <string.h>

#include <array>

#include "ai/amounts.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace zt::ai {
namespace {

// Compared as whole words with lowered text, so new entries must be in lower case.
constexpr std::array<std::string_view, 8> kNegations = {"not", "dont",   "don't",  "never",
                                                        "не",  "нельзя", "ненадо", "никогда"};

// The apostrophe keeps "don't" in one piece for the negation check. Word boundaries do not use
// this function, so a quoted 'jump' still starts at a boundary.
bool is_word_char(char32_t c) {
  return c == U'\'' || is_letter_or_digit(c);
}

// Calls `f(piece)` for each trimmed, non-empty piece of a `words` setting, not yet lower-cased.
template <typename F>
void for_each_piece(std::string_view words, F&& f) {
  std::size_t start = 0;
  // With `<=` the last round may start at the very end, where substr is still valid and gives an
  // empty piece that is dropped. The separators are ASCII, so they never fall inside a multi-byte
  // UTF-8 character.
  while (start <= words.size()) {
    std::size_t stop = start;
    while (stop < words.size() && words[stop] != ',' && words[stop] != ';') ++stop;
    std::string_view piece = trim_unicode_white_space(words.substr(start, stop - start));
    if (!piece.empty()) f(piece);
    start = stop + 1;
  }
}

// The casts matter where char is signed: a Cyrillic byte would otherwise be negative and give an
// index outside the table. "ju" is 0x6A, 0x75, so 0x6A75 = 27253.
std::size_t pair_index(char a, char b) {
  return static_cast<std::size_t>(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b);
}

}  // namespace

// One bit for each of the 65536 byte pairs, in 1024 words of 64 bits. The pair "ju" (27253) is bit
// 53 of word 425. The loop reads `text_`, which is set before the body runs.
LoweredText::LoweredText(std::string_view message) : text_(to_lower_full(message)), pairs_(65536 / 64, 0) {
  for (std::size_t i = 0; i + 1 < text_.size(); ++i) {
    const std::size_t p = pair_index(text_[i], text_[i + 1]);
    pairs_[p / 64] |= std::uint64_t{1} << (p % 64);
  }
}

// A true answer proves nothing: "ab bc" holds the pairs of "abc" but not the word. A one-byte word
// has no pair and passes whenever the text is not empty. The word must already be in lower case
// for a false answer to count.
bool LoweredText::may_contain(std::string_view word) const {
  if (word.size() > text_.size()) return false;
  for (std::size_t i = 0; i + 1 < word.size(); ++i) {
    const std::size_t p = pair_index(word[i], word[i + 1]);
    if (!(pairs_[p / 64] >> (p % 64) & 1)) return false;
  }
  return true;
}

bool has_trigger_words(std::string_view words) {
  bool any = false;
  for_each_piece(words, [&](std::string_view) { any = true; });
  return any;
}

std::vector<std::string> split_trigger_words(std::string_view words) {
  std::vector<std::string> out;
  for_each_piece(words, [&](std::string_view piece) { out.push_back(to_lower_full(piece)); });
  return out;
}

// Both offsets must lie between characters, since the neighbours are decoded from there. Leaving
// longer words open at the end lets a stem find its inflected forms, as "баз" does in "базу".
bool is_word_boundary(std::string_view text, std::size_t start, std::size_t end, bool longer_than_two) {
  if (start > 0) {
    std::size_t at = start;
    if (is_letter_or_digit(previous_scalar(text, at))) return false;
  }
  if (!longer_than_two && end < text.size()) {
    std::size_t at = end;
    if (is_letter_or_digit(next_scalar(text, at))) return false;
  }
  return true;
}

std::vector<WordSpan> find_word_matches(std::string_view text, std::string_view word) {
  std::vector<WordSpan> out;
  // An empty word would match everywhere without moving `at`, and the loop below would not end.
  if (word.empty()) return out;
  // More than eight bytes are more than two scalars whatever they are.
  const bool longer_than_two = word.size() > 8 || scalar_count(word) > 2;
  // Occurrences are found first, without overlaps, and only then judged by their boundaries.
  // glibc's memmem skips ahead on pairs of bytes, which matters for Cyrillic: every other byte of a
  // Russian text is 0xD0 or 0xD1, so a search by the first byte would stop everywhere.
  std::size_t at = 0;
  while (at + word.size() <= text.size()) {
    const void* hit = ::memmem(text.data() + at, text.size() - at, word.data(), word.size());
    if (!hit) break;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t end = at + word.size();
    if (is_word_boundary(text, at, end, longer_than_two)) out.push_back({at, end});
    // The search goes on after the whole occurrence even when its boundaries were refused, so a
    // hit overlapping a refused one is not tried.
    at = end;
  }
  return out;
}

// Walks backwards one word at a time. For "never, ever jump" it steps over the space to "ever",
// which is not listed, then over the comma to "never" and returns true. Punctuation is skipped
// like spaces, so a negation reaches across commas and full stops.
bool preceded_by_negation(std::string_view text, std::size_t pos) {
  std::size_t at = std::min(pos, text.size());
  for (int words = 0; words < 3;) {
    // Skip separators back to the end of the previous word.
    while (at > 0) {
      // The decoder moves its offset, so it works on a copy; `at` follows once the character is
      // known to belong to the run being skipped.
      std::size_t before = at;
      if (is_word_char(previous_scalar(text, before))) break;
      at = before;
    }
    if (at == 0) return false;
    const std::size_t end = at;
    while (at > 0) {
      std::size_t before = at;
      if (!is_word_char(previous_scalar(text, before))) break;
      at = before;
    }
    const std::string_view word = text.substr(at, end - at);
    for (auto n : kNegations) {
      if (word == n) return true;
    }
    ++words;
  }
  return false;
}

std::vector<WordSpan> collect_word_start_matches(std::string_view words, const LoweredText& text) {
  std::vector<WordSpan> out;
  // Lives outside the lambda because `piece` may become a view of it, and so that its buffer is
  // reused between pieces.
  std::string lowered;
  for_each_piece(words, [&](std::string_view piece) {
    // Most trigger words are typed in lower case and most are not in the text: rule those out on
    // their bytes, before any case mapping.
    if (!text.may_contain(piece) && !may_have_upper(piece)) return;
    if (!is_lower_full(piece)) {
      lowered = to_lower_full(piece);
      piece = lowered;
      // The first test could not discard a piece with capitals, because its pairs were in the
      // wrong case; the lowered form can be ruled out here.
      if (!text.may_contain(piece)) return;
    }
    // Mentions come in the order of the words setting, not of the text, and a word listed twice
    // yields its spans twice.
    for (const auto& m : find_word_matches(text.text(), piece)) out.push_back(m);
  });
  return out;
}

// Keeps a view of the text, so the LoweredText must outlive this object.
UnnegatedMentions::UnnegatedMentions(std::string_view words, const LoweredText& text)
    : text_(text.text()), all_(collect_word_start_matches(words, text)) {}

// Negation is judged as the walk reaches a mention, and `at_` moves past refused ones too; once at
// the end, further calls keep returning none.
std::optional<WordSpan> UnnegatedMentions::next() {
  while (at_ < all_.size()) {
    const WordSpan m = all_[at_++];
    if (!preceded_by_negation(text_, m.start)) return m;
  }
  return std::nullopt;
}

bool word_price_fits(const records::AiAction& action, double amount) {
  if (action.require_both) return action.amount_on && equal_in_cents(action.min_amount, amount);
  return action.min_amount <= amount + 0.004;  // false for a NaN on either side
}

// The index counts disabled and unaffordable actions too, so it fits the list passed in. Cheap
// checks come before the text search.
std::vector<ActionMention> collect_price_candidates(const std::vector<const records::AiAction*>& actions,
                                                    double amount, const LoweredText& text) {
  std::vector<ActionMention> out;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& a = *actions[i];
    if (!a.enabled || a.words.empty() || !word_price_fits(a, amount)) continue;
    UnnegatedMentions mentions(a.words, text);
    while (auto m = mentions.next()) out.push_back({i, *m});
  }
  return out;
}

const records::AiAction* match_action_by_words(const std::vector<const records::AiAction*>& actions,
                                               double amount, std::string_view message) {
  const LoweredText text(message);
  const auto mentions = collect_price_candidates(actions, amount, text);
  const records::AiAction* found = nullptr;
  for (const auto& m : mentions) {
    bool covered = false;
    for (const auto& other : mentions) {
      // Equal spans do not cover each other, so two actions sharing a word both stay and make the
      // match ambiguous. In "jump high" the span 0-4 of "jump" lies inside 0-9 of the phrase and
      // drops out.
      if (other.span == m.span || actions[other.action]->id == actions[m.action]->id) continue;
      // Only mentions that passed price and negation can cover: if "jump high" costs more than the
      // amount, "jump" still matches.
      if (other.span.start <= m.span.start && other.span.end >= m.span.end) {
        covered = true;
        break;
      }
    }
    if (covered) continue;
    if (found && found != actions[m.action]) return nullptr;  // a second action: no match
    found = actions[m.action];
  }
  return found;
}

bool words_all_negated(const records::AiAction& action, std::string_view message) {
  const LoweredText text(message);
  const auto all = collect_word_start_matches(action.words, text);
  // No mention at all is reported as false, so that "not named" stays distinct from "named but
  // refused".
  if (all.empty()) return false;
  for (const auto& m : all) {
    if (!preceded_by_negation(text.text(), m.start)) return false;
  }
  return true;
}

// Fields not reset here, such as the words, price and key code, stay those of the teleport. The
// name is cleared so that the copy does not carry the original's label.
records::AiAction tp_base_variant(const records::AiAction& action) {
  records::AiAction v = action;
  v.id = "tp_base";
  v.custom_name.clear();
  v.then_click = std::string();
  v.extra.clear();
  v.hold_s = 0.0f;
  v.repeat = 2;
  v.for_s = 0.0f;
  return v;
}

records::AiAction adjust_tp_action(const std::vector<const records::AiAction*>& actions,
                                   const records::AiAction& action, std::string_view message) {
  if (action.id != "tp") return action;
  const std::string text = to_lower_full(message);
  bool home = false;
  // These are stems looked for anywhere in the lowered text, with no boundary or negation check:
  // "баз" covers "база" and "базу".
  for (std::string_view w : {"баз", "домой", "фонтан"}) home = home || text.find(w) != std::string::npos;
  if (!home) return action;
  // The first enabled entry wins and is returned with its own settings; its price is not compared
  // again.
  for (const auto* a : actions) {
    if (a->id == "tp_base" && a->enabled) return *a;
  }
  return tp_base_variant(action);
}

}  // namespace zt::ai
