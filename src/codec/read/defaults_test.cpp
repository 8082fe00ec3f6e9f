// When and how often the readers build the defaults that translate: once per record read, after the
// last key of an object or before the first element of an array, never when a read fails first.
#include <gtest/gtest.h>

#include <string>

#include "codec/read/testing/cases.hpp"
#include "codec/read/testing/counting_texts.hpp"

namespace zt::read {
namespace {

using records::Config;
using records::MusicConfig;
using testing::translate_calls;

// Translations made while reading `input` as R from text, from an owned and from a borrowed value.
template <class R>
void expect_translations(const std::string& input, int text, int values) {
  SCOPED_TRACE(input);
  int before = translate_calls();
  (void)testing::whole_text<R>(input);
  EXPECT_EQ(translate_calls() - before, text) << "text";
  const auto tree = *json::parse_json(input);
  before = translate_calls();
  (void)read_value<R>(tree);
  EXPECT_EQ(translate_calls() - before, values) << "owned";
  before = translate_calls();
  (void)read_value_ref<R>(tree);
  EXPECT_EQ(translate_calls() - before, values) << "borrowed";
}

TEST(Defaults, BuiltOncePerRecordRead) {
  // config_default translates the two sample rule names and the two music texts.
  expect_translations<Config>("{}", 4, 4);
  expect_translations<Config>("[]", 4, 4);
  expect_translations<Config>(R"({"paused":true,"game":"cs2","rules":[]})", 4, 4);
  // A present section builds its own default, and so does a present points source, also when it
  // gives both texts.
  expect_translations<Config>(R"({"music":{}})", 6, 6);
  expect_translations<Config>(R"({"music":{"points":{}}})", 8, 8);
  expect_translations<Config>(
      R"({"music":[true,"audio",480,"local",70,false,{},{"title":"t","prompt":"p"}]})", 8, 8);
  // A failed read builds no default of the record that failed; what was read before it did.
  expect_translations<Config>(R"({"music":{"points":{}},"paused":5})", 4, 4);
  // Text stops at the first bad entry of the text; values read `music` first, as it sorts first.
  expect_translations<Config>(R"({"paused":5,"music":{}})", 0, 2);
  expect_translations<MusicConfig>(R"({"points":[],"volume":"loud"})", 2, 2);
  // The array form builds the default before it looks at the elements.
  expect_translations<MusicConfig>(R"([1])", 2, 2);
}

TEST(Defaults, PointsTextsFollowTheCurrentLanguage) {
  const std::string input = R"({"points":{"cost":800}})";
  auto en = testing::whole_text<MusicConfig>(input);
  testing::set_text_lang("ru");
  auto ru = testing::whole_text<MusicConfig>(input);
  auto ru_value = read_value_ref<MusicConfig>(*json::parse_json(input));
  testing::set_text_lang("en");
  EXPECT_EQ(en->points.title, "music.reward_title");
  EXPECT_EQ(ru->points.title, "ru:music.reward_title");
  EXPECT_EQ(ru->points.prompt, "ru:music.reward_prompt");
  EXPECT_EQ(ru_value->points.title, "ru:music.reward_title");
  EXPECT_EQ(ru->points.cost, 800u);
}

}  // namespace
}  // namespace zt::read
