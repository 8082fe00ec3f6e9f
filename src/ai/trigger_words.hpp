// Trigger words: which key action a donation text names.
//
// An action's `words` is a list split at ',' and ';' (pieces trimmed, empty ones dropped, a piece
// may be a phrase). A piece is mentioned where it occurs in the lower-cased text starting at a word
// boundary; a piece of one or two characters must end at one too ("tp" is not in "tps", "jump" is
// in "jumping"). A mention is negated when one of the three words before it is a negation word
// ("не", "don't", "never", ...). All matching is on the full Unicode lower case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/records/settings.hpp"

namespace zt::ai {

// A mention: byte offsets in the lower-cased text.
struct WordSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const WordSpan&, const WordSpan&) = default;
};

// A message in lower case, with an index of the byte pairs it holds: a trigger word with a pair the
// text lacks cannot occur in it, which rules out most words of a large settings file at once.
class LoweredText {
 public:
  // Lower-cases the message.
  explicit LoweredText(std::string_view message);
  [[nodiscard]] const std::string& text() const { return text_; }
  // False only when the word cannot occur in the text.
  [[nodiscard]] bool may_contain(std::string_view word) const;

 private:
  std::string text_;
  std::vector<std::uint64_t> pairs_;
};

// True when the `words` setting holds at least one trigger word.
[[nodiscard]] bool has_trigger_words(std::string_view words);

// The lower-cased trigger words of a `words` setting, in order.
[[nodiscard]] std::vector<std::string> split_trigger_words(std::string_view words);

// No letter or digit before `start`; for a word of at most two characters none at `end` either.
[[nodiscard]] bool is_word_boundary(std::string_view text, std::size_t start, std::size_t end,
                                    bool longer_than_two);

// The qualifying occurrences of a lower-cased word in a lower-cased text, left to right, not
// overlapping.
[[nodiscard]] std::vector<WordSpan> find_word_matches(std::string_view text, std::string_view word);

// One of the three words before `pos` is "not", "dont", "don't", "never", "не", "нельзя", "ненадо"
// or "никогда". Words are runs of letters, digits and the ASCII apostrophe.
[[nodiscard]] bool preceded_by_negation(std::string_view text, std::size_t pos);

// Every mention of every trigger word, negated or not, word by word.
[[nodiscard]] std::vector<WordSpan> collect_word_start_matches(std::string_view words,
                                                               const LoweredText& text);

// Walks the same sequence and yields the mentions that are not negated, one per call.
class UnnegatedMentions {
 public:
  UnnegatedMentions(std::string_view words, const LoweredText& text);
  // `find_unnegated_mention`: the next one, or none once they are exhausted.
  [[nodiscard]] std::optional<WordSpan> next();

 private:
  std::string_view text_;
  std::vector<WordSpan> all_;
  std::size_t at_ = 0;
};

// The action's price fits the amount for a word match: with `require_both`, `amount_on` and the
// same price in cents; without it, a price of at most the amount + 0.004.
[[nodiscard]] bool word_price_fits(const records::AiAction& action, double amount);

// A mention and the index (in the given list) of the action it belongs to.
struct ActionMention {
  std::size_t action = 0;
  WordSpan span;
};

// `collect_price_candidates`: the unnegated mentions of every enabled action whose price fits,
// in action order.
[[nodiscard]] std::vector<ActionMention> collect_price_candidates(
    const std::vector<const records::AiAction*>& actions, double amount, const LoweredText& text);

// The three functions below take the message as it came and lower-case it themselves.

// The single action of `actions` the message names, or none (none mentioned, or several). A mention
// covered by a longer mention of an action with another id does not count.
[[nodiscard]] const records::AiAction* match_action_by_words(
    const std::vector<const records::AiAction*>& actions, double amount, std::string_view text);

// The message mentions the action's words and every mention is negated.
[[nodiscard]] bool words_all_negated(const records::AiAction& action, std::string_view text);

// A copy of a teleport action that teleports home: id "tp_base", pressed twice, nothing extra.
[[nodiscard]] records::AiAction tp_base_variant(const records::AiAction& action);

// A matched "tp" whose message asks for home ("баз", "домой", "фонтан") becomes the enabled "tp_base"
// of `actions`, or `tp_base_variant` of it when there is none; anything else comes back unchanged.
[[nodiscard]] records::AiAction adjust_tp_action(const std::vector<const records::AiAction*>& actions,
                                                 const records::AiAction& action, std::string_view text);

}  // namespace zt::ai
