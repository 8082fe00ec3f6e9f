/*
 * Pins the exact wording of JSON errors, since the texts are compared whole: first the place
 * suffix, then the description of each kind of value, the escaping of strings and the sentences of
 * the builders. A change to a single character of a message has to be made here as well.
 */
#include "codec/json/error.hpp"

#include <gtest/gtest.h>

namespace zt::json {
namespace {

TEST(JsonError, ShowsThePlaceOnlyWhenPlaced) {
  EXPECT_EQ(JsonError("trailing comma").to_string(), "trailing comma");
  EXPECT_EQ(JsonError("trailing comma", 3, 14).to_string(), "trailing comma at line 3 column 14");
  // Column 0 with a real line counts as placed, so the suffix appears.
  EXPECT_EQ(JsonError("EOF while parsing a value", 1, 0).to_string(),
            "EOF while parsing a value at line 1 column 0");
}

TEST(JsonError, DescribesWhatWasFound) {
  // Built apart because the table below takes it over by move.
  Object map;
  map.emplace("k", Value(1));
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {Value(nullptr), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(5), "integer `5`"},
      {Value(std::uint64_t{18446744073709551615u}), "integer `18446744073709551615`"},
      {Value(-1), "integer `-1`"},
      {Value(5.0), "floating point `5.0`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value(1e20), "floating point `1e20`"},
      {Value(1.5e-7), "floating point `1.5e-7`"},
      {Value(0.1), "floating point `0.1`"},
      {Value("x"), "string \"x\""},
      {Value(Array{Value(1)}), "sequence"},
      {Value(std::move(map)), "map"},
  };
  // The table has the edges of each number kind: the largest unsigned 64-bit value, a negative
  // zero that keeps its sign, and floats large and small enough to need an exponent.
  for (const auto& c : cases) EXPECT_EQ(describe(c.value), c.text);
}

TEST(JsonError, StringsInMessagesEscapeQuotesBackslashesAndControls) {
  // The text is a view so that one case can hold a zero byte: its length of 4 is given, as the
  // literal alone would end at that byte.
  struct Case {
    std::string_view text;
    const char* shown;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l\nr\rt\t", R"("l\nr\rt\t")"},
      {std::string_view("\0\x01\x1b\x7f", 4), R"("\u{0}\u{1}\u{1b}\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},                               // NEL, a C1 control
      {"\xd0\x96\xe2\x82\xac/'", "\"\xd0\x96\xe2\x82\xac/'\""},  // letters and symbols stay
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted_for_message(out, c.text);
    EXPECT_EQ(out, c.shown);
  }
}

TEST(JsonError, RecordMessages) {
  EXPECT_EQ(missing_field("name").message, "missing field `name`");
  EXPECT_EQ(duplicate_field("paused").message, "duplicate field `paused`");
  EXPECT_EQ(invalid_type("integer `5`", "a string").message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(invalid_value("integer `-1`", "u32").message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(invalid_length(3, "struct Sample with 2 elements").message,
            "invalid length 3, expected struct Sample with 2 elements");
  // An empty list takes the early return, so no "expected" part follows.
  EXPECT_EQ(unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_variant("x", {"a"}).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", {"a", "b"}).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", {"a", "b", "c"}).message,
            "unknown variant `x`, expected one of `a`, `b`, `c`");
  // The builders do not know the place, so the line stays 0 for the record reader to fill in.
  EXPECT_FALSE(missing_field("name").is_placed());
}

}  // namespace
}  // namespace zt::json
