/*
 * Checks the default settings and the compile-time field descriptions of the records. The default
 * tests build whole configurations, first with texts left as keys and then through `test_text`,
 * whose answer depends on the `russian` flag. The descriptor tests pin field counts, positions,
 * expected-type texts and enum names, many of them by `static_assert`, so a mismatch there stops
 * the build instead of failing a run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "codec/records/default_texts.hpp"
#include "codec/records/defaults.hpp"
#include "codec/records/descriptors.hpp"

namespace zt::records {
namespace {

// No text source is installed unless a test installs one, and then a text is its key: what the
// program shows before its catalogues are registered.

TEST(Defaults, ConfigIsTheFreshConfiguration) {
  const Config c = config_default();
  EXPECT_TRUE(c.token.empty());
  EXPECT_TRUE(c.use_test_alerts);
  EXPECT_EQ(c.game, "dota2");
  EXPECT_EQ(c.game_exe, "dota2.exe");
  EXPECT_EQ(c.game_wait_s, 20u);
  EXPECT_EQ(c.gap_ms, 400u);
  EXPECT_EQ(c.max_queue, 30u);
  EXPECT_EQ(c.kill_hotkey, "Ctrl+Shift+End");
  ASSERT_EQ(c.rules.size(), 3u);
  EXPECT_EQ(c.rules[0].id, "r-stop");
  // With no text source the name is the key itself, while `Alt+Tab` below is literal text that
  // stays the same in every language.
  EXPECT_EQ(c.rules[0].name, "rules.default.stop");
  EXPECT_FALSE(c.rules[0].enabled);
  EXPECT_EQ(c.rules[0].cooldown_s, 30u);
  EXPECT_EQ(c.rules[0].steps, (std::vector<Step>{step::Key{.code = "KeyS"}}));
  EXPECT_EQ(c.rules[1].steps, (std::vector<Step>{step::Dim{.level = 92, .seconds = 10.0f}}));
  EXPECT_EQ(c.rules[2].name, "Alt+Tab");
  // The same key step is used twice with 3000 ms between, so the rule presses Alt+Tab, waits three
  // seconds and presses it again.
  const step::Key alt_tab{.code = "Tab", .mods = {"alt"}};
  EXPECT_EQ(c.rules[2].steps, (std::vector<Step>{alt_tab, step::Delay{.ms = 3000}, alt_tab}));
  // Differs from the 100 that a plain `Rule` holds, so this shows that the sample sets its own
  // price.
  EXPECT_EQ(c.rules[2].amount, 500.0);
  ASSERT_EQ(c.tts.commands.size(), 1u);
  EXPECT_EQ(c.tts.commands[0].id, "t-main");
  EXPECT_EQ(c.tts.commands[0].who, (Who{.subscribers = true, .vip = true, .moderators = true}));
  EXPECT_EQ(c.music.points.title, "music.reward_title");
  EXPECT_EQ(c.music.points.prompt, "music.reward_prompt");
  EXPECT_EQ(c.music.chat.who, (Who{.everyone = true}));
  EXPECT_EQ(c.roulette.chat_text, "Рулетка от {who}: {name}");
  EXPECT_EQ(c.ai.min_confidence, 0.6f);
  EXPECT_EQ(c.twitch_events.follow.kind, "off");
}

// A text source that knows Russian texts for a few keys while `russian` is set.
std::atomic<bool> russian{false};
// Returns the key itself while `russian` is off or when the key is not in the map. The function is
// installed by its address and cannot capture anything, so the flag lives at namespace scope.
// `std::less<>` lets `find` take the `string_view` without building a string.
std::string test_text(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> ru{{"music.reward_title", "Заказать музыку"},
                                                                  {"music.reward_prompt", "Ссылка"},
                                                                  {"rules.default.stop", "Стоп"},
                                                                  {"rules.default.dark", "Тьма"}};
  const auto it = ru.find(key);
  return russian && it != ru.end() ? it->second : std::string(key);
}

// The order of steps is the test: each default is built under a different source or flag, and all
// are checked only at the end. Each keeps the texts of its own moment, so `ru` stays Russian after
// the flag goes back, and `back` holds keys again.
TEST(Defaults, TranslateInTheLanguageCurrentAtEachBuild) {
  const Config keys = config_default();  // no source installed: each text is its key
  set_default_text_source(&test_text);
  const Config en = config_default();
  russian = true;
  const Config ru = config_default();
  const PointsSource points = points_source_default();
  russian = false;
  const MusicConfig back = music_config_default();
  // Removes the source, which is shared by the whole process, before the checks; other tests here
  // expect a text to be its key.
  set_default_text_source(nullptr);

  EXPECT_EQ(keys.rules[0].name, "rules.default.stop");
  EXPECT_EQ(en.rules[0].name, "rules.default.stop");
  EXPECT_EQ(en.music.points.title, "music.reward_title");
  EXPECT_EQ(ru.rules[0].name, "Стоп");
  EXPECT_EQ(ru.rules[1].name, "Тьма");
  EXPECT_EQ(ru.rules[2].name, "Alt+Tab");
  EXPECT_EQ(ru.music.points.title, "Заказать музыку");
  EXPECT_EQ(ru.music.points.prompt, "Ссылка");
  EXPECT_EQ(points.title, "Заказать музыку");
  EXPECT_EQ(back.points.prompt, "music.reward_prompt");
}

TEST(Descriptors, KeysIndicesAndExpectedTexts) {
  static_assert(field_count<Config> == 23);
  static_assert(field_count<MusicConfig> == 21);
  static_assert(field_count<AiAction> == 23);
  static_assert(field_index<Config>("token") == 0);
  // The last of 23 fields has index 22. Adding, removing or moving a `Config` field means updating
  // these numbers.
  static_assert(field_index<Config>("twitch_events") == 22);
  static_assert(field_index<Rule>("block_input") == 10);
  // A name that is not found gives the field count, one past the last index. Matching is exact: a
  // capital letter or a trailing space is enough to miss.
  static_assert(field_index<Rule>("Name") == field_count<Rule>);
  static_assert(field_index<Rule>("name ") == field_count<Rule>);
  static_assert(required_prefix<step::Key>() == 1);
  static_assert(required_prefix<step::Dim>() == 0);
  // Index 9 of `Config` is `max_queue`, a `uint64_t` in the struct but described as a count. The
  // kind, not the C++ type, selects the text `usize` in the next check.
  static_assert(std::get<9>(Describe<Config>::fields).kind == FieldKind::usize);
  static_assert(expecting_of<std::uint64_t, FieldKind::usize>() == "usize");
  static_assert(expecting_of<Roulette>() == "struct Roulette");
  static_assert(expecting_of<std::vector<Step>>() == "a sequence");
  static_assert(expecting_of<Step>() == "internally tagged enum Step");
  static_assert(enum_from_name<MatchMode>("min") == MatchMode::min);
  static_assert(!enum_from_name<MatchMode>("Min"));
  EXPECT_EQ(sequence_expecting<step::Key>(), "struct variant Step::Key with 6 elements");
  // One field takes the singular `element`.
  EXPECT_EQ(sequence_expecting<step::Delay>(), "struct variant Step::Delay with 1 element");
  // Two names are joined with `or`; three become a list after `one of`.
  EXPECT_EQ(variant_list_text(DescribeEnum<Trigger>::names), "`donation` or `points`");
  EXPECT_EQ(variant_list_text(DescribeEnum<MatchMode>::names), "one of `exact`, `range`, `min`");
}

TEST(Descriptors, VisitFieldReachesTheMember) {
  Reward r;
  // Index 2 of `Reward` is `cost`, its only `uint32_t` member. The lambda is compiled for the
  // other fields as well, and the type check keeps the assignment to this one; a visit to another
  // field would leave the cost at 1000.
  bool seen = visit_field<Reward>(2, [&](const auto& f) {
    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::member_type, std::uint32_t>)
      f.get(r) = 7;
  });
  EXPECT_TRUE(seen);
  EXPECT_EQ(r.cost, 7u);
  // `Reward` has four fields, so 4 is the first index past the end: the result is false.
  EXPECT_FALSE(visit_field<Reward>(4, [](const auto&) {}));
}

}  // namespace
}  // namespace zt::records
