#include "zav/i18n/catalogue.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zt::i18n {
namespace {

TEST(Substitute, PlaceholdersAndWhatStaysAsWritten) {
  const std::vector<MessageArg> args = {
      {"name", "Ann"}, {"a{b", "X"}, {"count", "{name}"}, {"name", "second"}};
  struct Case {
    const char* tmpl;
    const char* out;
  } cases[] = {
      {"Hi {name}", "Hi Ann"},     // the first argument of a name wins
      {"Hi {user}", "Hi {user}"},  // no argument of that name
      {"{}", "{}"},                // the empty name
      {"a {b", "a {b"},            // no closing brace
      {"{a{b}", "X"},              // the name runs from the first '{' to the next '}'
      {"{x{b}", "{x{b}"},          // ... and stays whole when nobody carries it
      {"n={count}", "n={name}"},   // inserted values are not scanned again
      {"}{name}}", "}Ann}"},       // stray closing braces are plain text
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n_substitute(c.tmpl, args), c.out) << c.tmpl;
  EXPECT_EQ(i18n_substitute("Hi {name}", {}), "Hi {name}");
}

TEST(PluralCount, ReadsWholeFiniteDecimals) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::optional<std::uint64_t> n;
  } cases[] = {
      {"0", 0},    {"21", 21},  {"2.0", 2},     {"-1", 1},     {"+5", 5},     {"1e2", 100},
      {"1.", 1},   {"1.5", {}}, {".5", {}},     {"abc", {}},   {"inf", {}},   {"-Infinity", {}},
      {"NaN", {}}, {"", {}},    {" 1", {}},     {"1 ", {}},    {"0x10", {}},  {"+-1", {}},
      {"1e", {}},  {"1,5", {}}, {"1e30", kMax}, {"1e400", {}}, {"1e-400", 0}, {"18446744073709551615", kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(plural_count(c.text), c.n) << c.text;
}

TEST(Flatten, NestingAndPluralEntries) {
  auto parse = [](json::Value v) {
    Catalogue c;
    EXPECT_TRUE(i18n_flatten("", v, c));
    return c;
  };
  json::Value raid = json::Value::object();
  raid.set("one", "Raid from {user}: {count} viewer");
  raid.set("other", "Raid from {user}: {count} viewers");
  json::Value events = json::Value::object();
  events.set("raid", raid);
  json::Value root = json::Value::object();
  root.set("twitch_events", events);
  root.set("top", "t");
  auto c = parse(root);
  ASSERT_EQ(c.size(), 2u);
  const auto& plural = std::get<PluralEntry>(c.at("twitch_events.raid"));
  EXPECT_EQ(plural.pick(PluralForm::one), "Raid from {user}: {count} viewer");
  EXPECT_EQ(plural.pick(PluralForm::few), "Raid from {user}: {count} viewers");  // missing form: other
  EXPECT_EQ(std::get<std::string>(c.at("top")), "t");

  // Not plural: a member outside the form names, a non-string form, no "other", the empty object.
  json::Value mixed = json::Value::object();
  mixed.set("other", "x");
  json::Value more = json::Value::object();
  more.set("k", "v");
  mixed.set("more", more);
  json::Value no_other = json::Value::object();
  no_other.set("one", "1");
  json::Value nested_other = json::Value::object();
  nested_other.set("other", more);
  json::Value r2 = json::Value::object();
  r2.set("a", mixed);
  r2.set("b", no_other);
  r2.set("c", nested_other);
  r2.set("d", json::Value::object());
  c = parse(r2);
  EXPECT_EQ(std::get<std::string>(c.at("a.other")), "x");
  EXPECT_EQ(std::get<std::string>(c.at("a.more.k")), "v");
  EXPECT_EQ(std::get<std::string>(c.at("b.one")), "1");
  EXPECT_EQ(std::get<std::string>(c.at("c.other.k")), "v");
  EXPECT_FALSE(c.contains("d"));
  EXPECT_EQ(c.size(), 4u);

  // The top level is never a plural entry.
  json::Value top_plural = json::Value::object();
  top_plural.set("other", "x");
  c = parse(top_plural);
  EXPECT_EQ(std::get<std::string>(c.at("other")), "x");
}

TEST(Flatten, OnlyStringsAndObjects) {
  json::Value array_inside = json::Value::object();
  array_inside.set("list", json::Value::array());
  json::Value deep = json::Value::object();
  deep.set("b", array_inside);
  json::Value bad_form = json::Value::object();
  bad_form.set("other", 1);  // a plural-looking object with a number is nesting, and the number fails
  struct Case {
    json::Value value;
    const char* error;
  } cases[] = {
      {json::Value("top"), ": only strings and objects are allowed"},
      {json::Value(nullptr), ": only strings and objects are allowed"},
      {deep, "b.list: only strings and objects are allowed"},
  };
  for (const auto& c : cases) {
    Catalogue target;
    auto status = i18n_flatten("", c.value, target);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
  }
  json::Value holder = json::Value::object();
  holder.set("a", bad_form);
  Catalogue target;
  auto status = i18n_flatten("", holder, target);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "a.other: only strings and objects are allowed");
}

}  // namespace
}  // namespace zt::i18n
