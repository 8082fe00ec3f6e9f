/*
 * Pins the matching rules from single words up to the choice of an action. Tables of cases cover
 * boundaries, negation and overlapping mentions, and the price checks sit close to the rounding
 * limits. Offsets are in bytes of UTF-8 text, where a Cyrillic letter takes two, so expected
 * positions differ from letter counts. Actions come from a helper whose default price of 100 fits
 * the amount of 100 used in the matching tests.
 */
#include "ai/trigger_words.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/unicode_text.hpp"

namespace zt::ai {
namespace {

records::AiAction action(std::string id, std::string words, double price = 100, bool enabled = true) {
  records::AiAction a;
  a.id = std::move(id);
  a.words = std::move(words);
  a.min_amount = price;
  a.enabled = enabled;
  return a;
}

TEST(TriggerWords, SplitTrimsLowersAndDropsEmptyPieces) {
  EXPECT_EQ(split_trigger_words("Прыжок, JUMP;"), (std::vector<std::string>{"прыжок", "jump"}));
  // U+3000 is the ideographic space: trimming must know Unicode white space, not just ASCII.
  EXPECT_EQ(split_trigger_words(" ,; \u3000;"), std::vector<std::string>{});
  EXPECT_EQ(split_trigger_words("jump high ;tp"), (std::vector<std::string>{"jump high", "tp"}));
}

TEST(TriggerWords, MentionsStartAtAWordBoundary) {
  struct Case {
    const char* words;
    const char* text;
    bool mentioned;
  };
  // "x_jump" counts because an underscore is neither letter nor digit, while the digit in "5jump"
  // blocks the start. In "Ёлка ё" the first letter fails the end check for short words and the
  // last one passes. A phrase matches byte for byte, so two spaces in the text do not match the
  // one in "jump high".
  const Case cases[] = {
      {"jump", "Jumping now", true}, {"jump", "superjump", false},
      {"jump", "rejump", false},     {"jump", "jump", true},
      {"tp", "tp!", true},           {"tp", "go tp now", true},
      {"tp", "tps", false},          {"tp", "tpbase", false},
      {"tp", "atp", false},          {"баз", "на базу", true},
      {"баз", "обаз", false},        {"тп", "ТП на базу", true},
      {"тп", "тпшка", false},        {"ё", "Ёлка ё", true},
      {"да", "да-да", true},         {"jump", "x_jump", true},
      {"jump", "5jump", false},      {"q", "q", true},
      {"прыг", "ПРЫГАЙ", true},      {"jump high", "JUMP  high", false},
  };
  for (const auto& c : cases) {
    bool found = !collect_word_start_matches(c.words, LoweredText(c.text)).empty();
    EXPECT_EQ(found, c.mentioned) << c.words << " in " << c.text;
  }
}

TEST(TriggerWords, OccurrencesDoNotOverlap) {
  // The hit at 0 is refused because an "a" follows it. The search resumes at 2, and the next hit
  // is at 4, after the space.
  EXPECT_EQ(find_word_matches("aaa aa", "aa"), (std::vector<WordSpan>{{4, 6}}));
  EXPECT_EQ(find_word_matches("jump jump", "jump"), (std::vector<WordSpan>{{0, 4}, {5, 9}}));
}

TEST(TriggerWords, NegationLooksAtTheThreeWordsBefore) {
  struct Case {
    const char* text;
    const char* word;
    bool negated;
  };
  // In "not now, please press jump" the three words looked at are "press", "please" and "now", so
  // "not" is out of reach; without "please" it is the third. "nothing" shows that a negation must
  // be the whole word.
  const Case cases[] = {
      {"don't press jump", "jump", true},
      {"dont jump", "jump", true},
      {"don\u2019t jump", "jump", false},  // a typographic apostrophe splits "don" and "t"
      {"not now, press jump", "jump", true},
      {"not now, please press jump", "jump", false},
      {"не надо прыгать", "прыг", true},
      {"никогда, слышишь, не... прыгай", "прыг", true},
      {"нельзя   ,,, jump", "jump", true},
      {"nothing jump", "jump", false},
      {"jump", "jump", false},
  };
  for (const auto& c : cases) {
    std::string lowered = to_lower_full(c.text);
    auto pos = lowered.find(c.word);
    // Stops the test at once: preceded_by_negation clamps a position past the end, so a missing
    // word would still give an answer.
    ASSERT_NE(pos, std::string::npos) << c.text;
    EXPECT_EQ(preceded_by_negation(lowered, pos), c.negated) << c.text;
  }
}

TEST(TriggerWords, UnnegatedMentionsSkipTheNegatedOnes) {
  const LoweredText lowered("Не прыгай, а теперь просто ПРЫГАЙ");
  const std::string& text = lowered.text();
  UnnegatedMentions it("прыг", lowered);
  auto first = it.next();
  ASSERT_TRUE(first);
  // Four Cyrillic letters of two bytes each.
  EXPECT_EQ(text.substr(first->start, 4 * 2), "прыг");
  // The negated mention starts at byte 5, after "не" (4 bytes) and a space, so a larger offset
  // means the second one. The three words before that are "просто", "теперь" and "а", which leaves
  // "не" out of reach.
  EXPECT_GT(first->start, 5u);
  EXPECT_FALSE(it.next());
  EXPECT_EQ(collect_word_start_matches("прыг", lowered).size(), 2u);
}

TEST(TriggerWords, PriceFitsForWords) {
  auto a = action("a", "jump", 100);
  // 99.997 + 0.004 is above 100, while 99.99 + 0.004 = 99.994 below stays under it.
  EXPECT_TRUE(word_price_fits(a, 99.997));
  EXPECT_TRUE(word_price_fits(a, 500));
  EXPECT_FALSE(word_price_fits(a, 99.99));
  EXPECT_FALSE(word_price_fits(a, std::nan("")));
  a.min_amount = 50;
  EXPECT_TRUE(word_price_fits(a, 49.996));  // exactly on the allowance
  EXPECT_FALSE(word_price_fits(a, 49.995));
  a.min_amount = 100;

  // From here the price must equal the amount in cents: 100.004 still rounds to 100.00, but 100.01
  // is a cent more. Being large enough no longer suffices.
  a.require_both = true;
  EXPECT_FALSE(word_price_fits(a, 100));  // `amount_on` is off
  a.amount_on = true;
  EXPECT_TRUE(word_price_fits(a, 100.004));
  EXPECT_FALSE(word_price_fits(a, 100.01));
  a.min_amount = 50;
  EXPECT_TRUE(word_price_fits(a, 49.999));
  a.min_amount = 10;
  EXPECT_FALSE(word_price_fits(a, 10.005));
}

TEST(TriggerWords, MatchPicksTheOneActionNamed) {
  auto a = action("a", "jump");
  auto b = action("b", "jump high");
  auto c = action("c", "jump");
  auto q1 = action("q1", "q");
  auto q2 = action("q2", "q");
  auto off = action("off", "dance", 100, false);
  auto blink = action("blink", "blink");
  auto dagger = action("dagger", "blink dagger");
  struct Case {
    std::vector<const records::AiAction*> actions;
    const char* text;
    const records::AiAction* want;
  };
  // Results are compared as pointers, so the match must return the very object in the list, not an
  // equal copy.
  const Case cases[] = {
      {{&a, &b}, "jump high please", &b},           // A's mention lies inside B's
      {{&a, &b}, "jump, then jump high", nullptr},  // both mentioned apart
      {{&a, &c}, "jump", nullptr},                  // the same span for two actions
      {{&q1, &q2}, "q", nullptr},
      {{&blink, &dagger}, "blink dagger now", &dagger},
      {{&a}, "don't jump", nullptr},
      {{&a}, "Jump! jump!", &a},  // one action, many mentions
      {{&off}, "dance", nullptr},
      {{&a, &off}, "dance and jump", &a},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(match_action_by_words(k.actions, 100, k.text), k.want) << k.text;
  }
  auto both = action("both", "jump");
  both.require_both = true;
  EXPECT_EQ(match_action_by_words({&both}, 100, "jump"), nullptr);  // `amount_on` clear
  // The word is there, but the amount falls short even with the allowance, so the action never
  // becomes a candidate.
  EXPECT_EQ(match_action_by_words({&a}, 99.99, "jump"), nullptr);
}

TEST(TriggerWords, AllNegated) {
  auto a = action("a", "jump");
  // "no" is not a negation word here; "never" decides the result.
  EXPECT_TRUE(words_all_negated(a, "no, never jump"));
  // The second "jump" has "just", "please" and "but" before it, so one free mention is enough for
  // false.
  EXPECT_FALSE(words_all_negated(a, "never jump, but please just jump"));
  EXPECT_FALSE(words_all_negated(a, "nothing here"));
  EXPECT_FALSE(words_all_negated(action("e", ""), "never jump"));
}

TEST(TriggerWords, TeleportHome) {
  // Given a name, hold time, click and repeat count that differ from the home variant's, so the
  // checks below show that they are replaced rather than empty from the start.
  auto tp = action("tp", "тп");
  tp.custom_name = "Телепорт";
  tp.hold_s = 1.5f;
  tp.repeat = 1;
  tp.then_click = "left";
  tp.code = "KeyT";
  auto base = action("tp_base", "база");
  auto base_off = action("tp_base", "база", 100, false);

  EXPECT_EQ(adjust_tp_action({&tp, &base}, tp, "тп на базу").id, "tp_base");
  EXPECT_EQ(adjust_tp_action({&tp, &base}, tp, "тп на базу").words, "база");  // the configured one
  EXPECT_EQ(adjust_tp_action({&tp, &base}, tp, "тп к крипам").id, "tp");
  // Asking for home changes nothing unless the matched action is "tp" itself.
  EXPECT_EQ(adjust_tp_action({&base, &tp}, base, "домой").id, "tp_base");

  // The configured home action is disabled, so the variant is built from `tp`. Capitals in the
  // message also show that it is lowered before the search.
  auto made = adjust_tp_action({&tp, &base_off}, tp, "ТП ДОМОЙ");
  EXPECT_EQ(made.id, "tp_base");
  EXPECT_EQ(made.repeat, 2u);
  EXPECT_EQ(made.hold_s, 0.0f);
  EXPECT_EQ(made.custom_name, "");
  // The key is inherited: the variant presses the teleport's own key twice.
  EXPECT_EQ(made.code, "KeyT");
  EXPECT_TRUE(!made.then_click || made.then_click->empty());
}

}  // namespace
}  // namespace zt::ai
