/*
 * Exercises the process-wide translation store through its public functions: registering
 * catalogues, looking keys up along the fallback chain, choosing plural forms, switching the
 * language and reading tags. The fixture loads three small catalogues whose overlaps and gaps make
 * each lookup show which language and which form answered. Since the store outlives a single test,
 * the fixture clears it before and after each case, and the store tests without the fixture reset
 * it themselves. The tag cases need no store at all.
 */
#include "zav/i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "codec/records/defaults.hpp"

namespace zt::i18n {
namespace {

// Every form names itself, so a rendered text tells which form was chosen.
constexpr const char* kRu = R"({"n": {"one": "one", "few": "few", "many": "many", "other": "other"},
  "only_ru": "ru {x}", "overlay": {"a": "ru a", "p": {"one": "ru {count}", "other": "ru others"}}})";
constexpr const char* kUk = R"({"n": {"one": "one", "few": "few", "many": "many", "other": "other"},
  "twitch_events": {"raid": {"one": "Рейд від {user}: {count} глядач", "few": "Рейд від {user}: {count} глядачі",
    "many": "Рейд від {user}: {count} глядачів", "other": "Рейд від {user}: {count} глядача"}}})";
// Here "n" has no few or many, which the English rules never pick. "overlaz" sorts right after the
// "overlay." keys, so a prefix scan that ran one entry too far would return it.
constexpr const char* kEn = R"({"n": {"one": "one", "other": "other"},
  "only_en": {"one": "en one {count}", "other": "en other {count} {who}"},
  "greet": "Hi {name}", "overlay": {"a": "en a", "b": "en b"}, "overlaz": "not mine"})";

class I18nTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no case works on a half-filled
  // store.
  void SetUp() override {
    i18n_reset_for_tests();
    ASSERT_TRUE(i18n_add_catalogue(Lang::ru, kRu));
    ASSERT_TRUE(i18n_add_catalogue(Lang::uk, kUk));
    ASSERT_TRUE(i18n_add_catalogue(Lang::en, kEn));
  }
  void TearDown() override { i18n_reset_for_tests(); }
};

TEST_F(I18nTest, PluralFormsByCount) {
  struct Case {
    const char* count;
    const char* ru;  // uk follows the same rules
    const char* en;
  } cases[] = {
      {"0", "many", "other"},    {"1", "one", "one"},       {"2", "few", "other"},
      {"3", "few", "other"},     {"4", "few", "other"},     {"5", "many", "other"},
      {"11", "many", "other"},   {"12", "many", "other"},   {"13", "many", "other"},
      {"14", "many", "other"},   {"21", "one", "other"},    {"22", "few", "other"},
      {"25", "many", "other"},   {"101", "one", "other"},   {"111", "many", "other"},
      {"112", "many", "other"},  {"1.5", "other", "other"}, {"abc", "other", "other"},
      {"2.0", "few", "other"},   {"1.0", "one", "one"},     {"-1", "one", "one"},
      {"inf", "other", "other"}, {"1000", "many", "other"},
  };
  for (const auto& c : cases) {
    // The count goes in as text, so each row passes through plural_count before a form is chosen:
    // "1.5" and "abc" give no number and end at other, "-1" counts as 1.
    const std::vector<MessageArg> args = {{"count", c.count}};
    EXPECT_EQ(i18n_translate(Lang::ru, "n", args), c.ru) << "ru " << c.count;
    EXPECT_EQ(i18n_translate(Lang::uk, "n", args), c.ru) << "uk " << c.count;
    EXPECT_EQ(i18n_translate(Lang::en, "n", args), c.en) << "en " << c.count;
  }
  // Numbers passed as numbers become text first: 2.0 is written "2.0" and still counts.
  EXPECT_EQ(i18n_translate(Lang::ru, "n", {{"count", 2.0}}), "few");
  // 21 % 10 is 1 and 21 % 100 is not 11, so Russian takes one; 11 itself fails the second check
  // and takes many.
  EXPECT_EQ(i18n_translate(Lang::ru, "n", {{"count", 21}}), "one");
  // The first "count" decides; no count at all means "other".
  EXPECT_EQ(i18n_translate(Lang::ru, "n", {{"count", "1"}, {"count", "5"}}), "one");
  EXPECT_EQ(i18n_translate(Lang::ru, "n", {{"Count", "1"}}), "other");
}

TEST_F(I18nTest, RealPluralEntryKeepsItsArguments) {
  // 1000 % 10 is 0, which is neither 1 nor 2 to 4, so the many form is chosen and then both
  // placeholders are filled.
  EXPECT_EQ(i18n_translate(Lang::uk, "twitch_events.raid", {{"user", "ann"}, {"count", 1000}}),
            "Рейд від ann: 1000 глядачів");
  // Without a count the other form is used, and its {count} has no argument to replace it, so it
  // stays as written.
  EXPECT_EQ(i18n_translate(Lang::uk, "twitch_events.raid", {{"user", "ann"}}),
            "Рейд від ann: {count} глядача");
}

// The count 21 tells the two rule sets apart: Ukrainian rules would give one, the English rules
// give other because only 1 is singular there.
TEST_F(I18nTest, FallbackChains) {
  // Found only in English: English text and English plural rules, from uk and ru alike.
  EXPECT_EQ(i18n_translate(Lang::uk, "only_en", {{"count", 21}, {"who", "w"}}), "en other 21 w");
  EXPECT_EQ(i18n_translate(Lang::ru, "only_en", {{"count", 1}}), "en one 1");
  EXPECT_EQ(i18n_translate(Lang::uk, "greet", {{"name", "Ann"}}), "Hi Ann");
  // Ukrainian never falls back to Russian.
  EXPECT_EQ(i18n_translate(Lang::uk, "only_ru", {{"x", "1"}}), "only_ru");
  EXPECT_EQ(i18n_translate(Lang::ru, "only_ru", {{"x", "1"}}), "ru 1");
  // Unknown keys come back as they are, placeholders untouched; keys are case-sensitive.
  EXPECT_EQ(i18n_translate(Lang::en, "x.y", {{"y", "1"}}), "x.y");
  EXPECT_EQ(i18n_translate(Lang::en, "{name}", {{"name", "1"}}), "{name}");
  EXPECT_EQ(i18n_translate(Lang::en, "Greet"), "Greet");
  EXPECT_EQ(i18n_translate(Lang::en, "greet"), "Hi {name}");
}

TEST_F(I18nTest, CurrentLanguageAndTr) {
  EXPECT_EQ(i18n_current_lang(), Lang::en);
  // The chain of en is en alone, so a key held only by ru comes back as itself until the language
  // is switched.
  EXPECT_EQ(tr("only_ru"), "only_ru");
  i18n_set_lang(Lang::ru);
  EXPECT_EQ(i18n_current_lang(), Lang::ru);
  EXPECT_EQ(tr("only_ru", {{"x", "2"}}), "ru 2");
  EXPECT_EQ(tr(Fail("only_ru", {{"x", "3"}})), "ru 3");
}

// The store gives the settings defaults their texts, in the language current at each build.
TEST_F(I18nTest, DefaultsTranslateThroughTheStore) {
  ASSERT_TRUE(i18n_add_catalogue(Lang::ru, R"({"rules": {"default": {"stop": "Стоп"}}})"));
  // The Russian text is registered but en is current and has no such key, so the default carries
  // the key as its name.
  EXPECT_EQ(records::default_rules()[0].name, "rules.default.stop");
  i18n_set_lang(Lang::ru);
  EXPECT_EQ(records::default_rules()[0].name, "Стоп");
}

TEST_F(I18nTest, PrefixedEntriesMergeTheChain) {
  i18n_set_lang(Lang::ru);
  json::Value expected = json::Value::object();
  expected.set("overlay.a", "ru a");
  expected.set("overlay.b", "en b");
  json::Value plural = json::Value::object();
  plural.set("one", "ru {count}");
  plural.set("other", "ru others");
  expected.set("overlay.p", plural);
  // Keys stay in full and templates unrendered. The English entries are written first and the
  // Russian ones over them, so "overlay.a" ends as "ru a" while "overlay.b" survives from English.
  EXPECT_EQ(i18n_prefixed_entries("overlay."), expected);
  i18n_set_lang(Lang::en);
  EXPECT_EQ(i18n_prefixed_entries("overlay.").as_object().size(), 2u);
  EXPECT_EQ(i18n_prefixed_entries("nothing.").as_object().size(), 0u);
}

TEST_F(I18nTest, LaterRegistrationWinsKeyByKey) {
  ASSERT_TRUE(i18n_add_catalogue(Lang::en, R"({"greet": "Hello {name}", "extra": "e"})"));
  EXPECT_EQ(i18n_translate(Lang::en, "greet", {{"name", "A"}}), "Hello A");
  EXPECT_EQ(i18n_translate(Lang::en, "overlay.a"), "en a");  // merged, not replaced
  EXPECT_EQ(i18n_translate(Lang::en, "extra"), "e");
}

TEST_F(I18nTest, BadCataloguesChangeNothing) {
  struct Case {
    Lang lang;
    const char* text;
    const char* error;  // exact, or empty for "starts with the code"
  } cases[] = {
      {Lang::ru, R"({"a": 1})", "ru: a: only strings and objects are allowed"},
      {Lang::uk, R"("text")", "uk: : only strings and objects are allowed"},
      {Lang::en, R"({"ok": "fine", "b": {"c": [1]}})", "en: b.c: only strings and objects are allowed"},
      {Lang::en, R"({"b": {"c": null}})", "en: b.c: only strings and objects are allowed"},
      {Lang::en, R"({"b": true})", "en: b: only strings and objects are allowed"},
      {Lang::en, R"({"ok": "fine",)", ""},
      {Lang::ru, "", ""},
      {Lang::uk, "{\"a\": \"\xff\"}", "uk: the text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto status = i18n_add_catalogue(c.lang, c.text);
    ASSERT_FALSE(status) << c.text;
    // An empty expected error means only the language prefix is compared, which keeps the test
    // independent of the parser's wording.
    if (*c.error) {
      EXPECT_EQ(status.error(), c.error);
    } else {
      EXPECT_TRUE(status.error().starts_with(std::string(lang_code(c.lang)) + ": ")) << status.error();
    }
  }
  // Two rejected English texts also held "ok", one failing in the parser and one in flattening.
  // Getting the key back instead of "fine" shows that neither was partly merged.
  EXPECT_EQ(i18n_translate(Lang::en, "ok"), "ok");
}

TEST(I18nStore, BeforeStartEveryKeyIsItself) {
  i18n_reset_for_tests();
  EXPECT_EQ(i18n_current_lang(), Lang::en);
  for (Lang lang : {Lang::ru, Lang::uk, Lang::en}) {
    EXPECT_EQ(i18n_translate(lang, "tray.open", {{"count", 1}}), "tray.open");
  }
  // An empty prefix matches every key, so an empty result means the current chain holds no
  // entries.
  EXPECT_TRUE(i18n_prefixed_entries("").as_object().empty());
}

TEST(I18nStore, TranslationsRaceWithALanguageSwitch) {
  i18n_reset_for_tests();
  // Both languages hold "k", so whichever is current, the answer is never the key itself.
  ASSERT_TRUE(i18n_add_catalogue(Lang::ru, R"({"k": "ru"})"));
  ASSERT_TRUE(i18n_add_catalogue(Lang::en, R"({"k": "en"})"));
  std::thread switcher([] {
    for (int i = 0; i < 2000; ++i) i18n_set_lang(i % 2 ? Lang::ru : Lang::en);
  });
  for (int i = 0; i < 2000; ++i) {
    // tr reads the current language and translates under two separate locks. A switch in between
    // may make the language outdated, but the text still comes whole from one catalogue.
    const std::string text = tr("k");
    ASSERT_TRUE(text == "ru" || text == "en") << text;
  }
  // Joining before the reset matters: a switch still running could set the language again after
  // it.
  switcher.join();
  i18n_reset_for_tests();
}

// A tag is trimmed, cut at the first '-' or '_', and must then be exactly two bytes. "-ru" is cut
// to nothing, and U+200B is not Unicode White_Space, so it stays and makes the text too long.
TEST(LangFromTag, Tags) {
  using L = std::optional<Lang>;
  struct Case {
    const char* tag;
    L lang;
  } cases[] = {
      {" en-US ", Lang::en},
      {"RU", Lang::ru},
      {"uk_UA", Lang::uk},
      {"ru-RU-x", Lang::ru},
      {"\t\nuk\r", Lang::uk},
      {"\u3000en\u00A0", Lang::en},
      {"\u2003ru\u205F", Lang::ru},
      {"\u0085uk", Lang::uk},
      {"-ru", L{}},
      {"", L{}},
      {"   ", L{}},
      {"ua", L{}},
      {"ukr", L{}},
      {"rus", L{}},
      {"e n", L{}},
      {"\u200Ben", L{}},
      {"\xff"
       "en",
       L{}},
      {"en\xe3\x80", L{}},
  };
  for (const auto& c : cases) EXPECT_EQ(lang_from_tag(c.tag), c.lang) << c.tag;
}

}  // namespace
}  // namespace zt::i18n
