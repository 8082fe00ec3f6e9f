/*
 * Checks the JSON reader by giving it short texts and comparing the decoded value, or the message
 * with its line and column, to what is expected. Error texts go through `outcome`, which reads a
 * whole `Sample` record and turns the result into one string, so a single comparison covers both
 * wording and place. The string, number, budget and view tests drive a `JsonTextReader` directly,
 * because they look at the position, the budget or the address of a view. Expected columns count
 * bytes from 1, so changing a text in a table usually moves the column beside it.
 */
#include "codec/json/text_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "codec/json/sample_record_for_tests.hpp"
#include "codec/json/text_values.hpp"

namespace zt::json {
namespace {

using testing::Defaults;
using testing::Sample;
using testing::sample_from_text;

// "ok" or the placed error as shown.
std::string outcome(std::string_view text, Defaults defaults = Defaults::yes) {
  // `Defaults::yes` lets absent fields be filled in; with `Defaults::no` the same text can fail
  // for a missing field or a short array.
  auto s = sample_from_text(text, defaults);
  return s ? "ok" : s.error().to_string();
}

// A count of zero or less gives an empty string; `nested_samples` relies on this when it is asked
// for a single record.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One table row: a text and the exact string `outcome` must return for it.
struct Case {
  // Built from a plain literal, the view ends at the first NUL byte, so a text holding one would
  // need an explicit length.
  std::string_view text;
  const char* outcome;
};

TEST(JsonTextReader, MessagesOfTheTextAndTheirPlaces) {
  const Case cases[] = {
      {"[1,\"a\"", "EOF while parsing a list at line 1 column 6"},
      {"[1,\"a\",[", "EOF while parsing a list at line 1 column 8"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"count\"", "EOF while parsing an object at line 1 column 8"},
      {"{\"count\":1", "EOF while parsing an object at line 1 column 10"},
      {"{\"name\":\"ab", "EOF while parsing a string at line 1 column 11"},
      {"{\"name\":\"ab\\", "EOF while parsing a string at line 1 column 12"},
      {"{\"name\":\"\\u12", "EOF while parsing a string at line 1 column 13"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"count\":", "EOF while parsing a value at line 1 column 9"},
      {"{\"count\":1,", "EOF while parsing a value at line 1 column 11"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"count\":-", "EOF while parsing a value at line 1 column 10"},
      {"{\"count\":1.", "EOF while parsing a value at line 1 column 11"},
      {"{\"count\":1e+", "EOF while parsing a value at line 1 column 12"},
      {"{\"name\":nul", "EOF while parsing a value at line 1 column 11"},
      {"{\"count\" 1}", "expected `:` at line 1 column 10"},
      {"[1 \"a\"]", "expected `,` or `]` at line 1 column 4"},
      {"{\"count\":1 \"name\":\"x\"}", "expected `,` or `}` at line 1 column 12"},
      {"{\"name\":tru}", "expected ident at line 1 column 12"},
      {"{\"name\":nulL}", "expected ident at line 1 column 12"},
      {"{\"count\":x}", "expected value at line 1 column 10"},
      {"{\"count\":+1}", "expected value at line 1 column 10"},
      {"{\"name\":\"a\\qb\"}", "invalid escape at line 1 column 12"},
      {"{\"name\":\"\\u12x4\"}", "invalid escape at line 1 column 14"},
      {"{\"name\":\"\\U0041\"}", "invalid escape at line 1 column 11"},
      {"{\"count\":01}", "invalid number at line 1 column 11"},
      {"{\"count\":-}", "invalid number at line 1 column 11"},
      {"{\"count\":-a}", "invalid number at line 1 column 11"},
      {"{\"count\":1.}", "invalid number at line 1 column 12"},
      {"{\"count\":1.e5}", "invalid number at line 1 column 12"},
      {"{\"count\":1e}", "invalid number at line 1 column 12"},
      {"{\"count\":1.5e+x}", "invalid number at line 1 column 15"},
      {"{\"count\":1e400}", "number out of range at line 1 column 14"},
      {"{\"count\":-1e400}", "number out of range at line 1 column 15"},
      {"{\"name\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"name\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{count:1}", "key must be a string at line 1 column 2"},
      {"{\"count\":1,2}", "key must be a string at line 1 column 12"},
      {"{\"name\":\"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 15"},
      {"{\"name\":\"\\ud800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 21"},
      {"{\"name\":\"\\ud800\\ud800\"}", "lone leading surrogate in hex escape at line 1 column 21"},
      {"{\"name\":\"\\ud800x\"}", "unexpected end of hex escape at line 1 column 16"},
      {"{\"name\":\"\\ud800\\n\"}", "unexpected end of hex escape at line 1 column 17"},
      {"{\"name\":\"\\ud800\"}", "unexpected end of hex escape at line 1 column 16"},
      {"{\"count\":1,}", "trailing comma at line 1 column 12"},
      {"{\"count\":1 , }", "trailing comma at line 1 column 14"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,\"a\",[],]", "trailing comma at line 1 column 11"},
      {"[1,\"a\",[],2]", "trailing characters at line 1 column 11"},
      {"[1,\"a\",[],", "trailing characters at line 1 column 10"},
      {"{\"count\":1} x", "trailing characters at line 1 column 13"},
      {"{\"count\":1}}", "trailing characters at line 1 column 12"},
      {"{}{}", "trailing characters at line 1 column 3"},
  };
  // The text is streamed so that a failing row can be recognised, and `EXPECT_EQ` lets the
  // remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

// Covers which error wins and where it is placed once the closing step has run. In
// `{"count":1,"count"  :1}` the second key ends at column 18, and the two blanks skipped by the
// closing step move the duplicate error to 20. The `u32` error for `"5"` already had its place, so
// it stays at column 12 although more text follows.
TEST(JsonTextReader, ObjectWalkAndArrayForm) {
  const Case cases[] = {
      // Empty forms give the default record.
      {"{}", "ok"},
      {" [ ] ", "ok"},
      // A key given twice fails before its value is read, even with an equal value; the error is
      // placed behind the key and the whitespace the closing step skipped.
      {"{\"count\":1,\"count\":1}", "duplicate field `count` at line 1 column 18"},
      {"{\"count\":1,\"count\"  :1}", "duplicate field `count` at line 1 column 20"},
      {"{\"count\":1,\"count\":\"bad\"}", "duplicate field `count` at line 1 column 18"},
      // Keys that name no field may repeat, and their values are skipped whatever they hold.
      {"{\"zzz\":1,\"zzz\":[1,{\"a\":null}],\"zzz\":\"\\ud800\",\"zzz\":1e400}", "ok"},
      // Field errors stay where the value was, not where the closing step stopped.
      {"{\"count\":\"5\" , \"name\":1}", "invalid type: string \"5\", expected u32 at line 1 column 12"},
      {"{\"count\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {"{\"children\":null}", "invalid type: null, expected a sequence at line 1 column 16"},
      {"{\"children\":{}}", "invalid type: map, expected a sequence at line 1 column 12"},
      {"{\"children\":[5]}", "invalid type: integer `5`, expected struct Sample at line 1 column 14"},
      {"{\"children\":[[1,\"a\",[],9]]}", "trailing characters at line 1 column 24"},
      // Anything else where a record is due.
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
      {"2.5", "invalid type: floating point `2.5`, expected struct Sample at line 1 column 3"},
      // A byte order mark is no whitespace.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} \n\t\r ", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(JsonTextReader, FieldsByKeyAndByPosition) {
  // A record with one child, so the texts below must fill nested fields as well as the outer ones.
  Sample full{5, "x", {Sample{1, "c", {}}}};
  // A failed read does not compare equal to a `Sample`, so these checks also require success.
  EXPECT_EQ(sample_from_text(R"({"count":5,"name":"x","children":[{"count":1,"name":"c"}]})"), full);
  // Keys come in another order, and the child is an array of two elements inside an object; its
  // missing third element is filled with the default empty list.
  EXPECT_EQ(sample_from_text(R"({"children":[[1,"c"]],"name":"x","count":5})"), full);
  // Both the outer record and its child use the array form, which shows that position gives the
  // same fields as keys do.
  EXPECT_EQ(sample_from_text(R"([5,"x",[[1,"c",[]]]])"), full);
  // Absent fields come from the default, by key and by position.
  EXPECT_EQ(sample_from_text(R"({"name":"x"})"), (Sample{7, "x", {}}));
  // The array ends after `count`, so `name` and `children` keep their default values, `def` and an
  // empty list.
  EXPECT_EQ(sample_from_text(R"([5])"), (Sample{5, "def", {}}));
  // Keys match byte for byte once decoded: other cases and blanks name no field.
  EXPECT_EQ(sample_from_text(R"({"\u0063ount":5,"Count":6," name":"y","name ":"z"})"),
            (Sample{5, "def", {}}));
}

// Without a default, absence is an error, and it can be known only after the walk has ended. The
// error is made without a place and `close` puts it behind the bracket it consumes.
TEST(JsonTextReader, RecordsWithoutADefault) {
  EXPECT_EQ(outcome(R"({"count":1,"name":"x","children":[]})", Defaults::no), "ok");
  // The closing brace is byte 22, so the column shows that the closing step ran before the error
  // was placed.
  EXPECT_EQ(outcome(R"({"count":1,"name":"x"})", Defaults::no),
            "missing field `children` at line 1 column 22");
  // Both `count` and `children` are absent, and the first is named. The blank after the brace does
  // not count, since the error is placed when the record closes at column 12.
  EXPECT_EQ(outcome(R"({"name":"x"} )", Defaults::no), "missing field `count` at line 1 column 12");
  // The length is the number of elements found, here 1, and column 3 is the closing bracket.
  EXPECT_EQ(outcome("[1]", Defaults::no),
            "invalid length 1, expected struct Sample with 3 elements at line 1 column 3");
}

TEST(JsonTextReader, PlacesAcrossLines) {
  // Columns restart after a line break: two blanks, the key in 3 to 9, a blank, then the offending
  // `1` at 11.
  EXPECT_EQ(outcome("{\n  \"count\" 1\n}"), "expected `:` at line 2 column 11");
  EXPECT_EQ(outcome("{\n  \"count\": 1,\n  \"count\": 2\n}"), "duplicate field `count` at line 3 column 9");
  // A line break read last puts an error behind it at the start of the next line.
  EXPECT_EQ(outcome("{\n  \"count\": 1,\n  \"count\"\n: 2\n}"), "duplicate field `count` at line 4 column 0");
  // The end of the text is placed at its last byte, a final line break included.
  EXPECT_EQ(outcome("{\n"), "EOF while parsing an object at line 1 column 2");
  // The two bytes of the Cyrillic letter count as two columns, so `x` is at 14; counting
  // characters would give 13.
  EXPECT_EQ(outcome("{\"name\":\"\xd0\x96\" x}"), "expected `,` or `}` at line 1 column 14");
}

// Each Sample is one level, its list of children another: k nested records take 2k-1 levels.
std::string nested_samples(int records, bool innermost_has_list) {
  // The innermost record takes one level as `[]`, or two when it carries its own empty list.
  std::string inner = innermost_has_list ? "[0,\"\",[]]" : "[]";
  // Each wrapper opens a record and its child list, and `]]` closes both. Three records without an
  // innermost list give `[0,"",[[0,"",[[]]]]]`, which is 2 + 2 + 1 = 5 levels.
  return repeat("[0,\"\",[", records - 1) + inner + repeat("]]", records - 1);
}

// Tests both sides of the depth limit, that skipped values are free of it, and that levels are
// given back after success and failure alike. A level lost on an error path would lower the depth
// left for whatever is read next.
TEST(JsonTextReader, NestingBudget) {
  // The budget starts at 128 and entering needs more than one level left, so 127 levels fit.
  EXPECT_EQ(outcome(nested_samples(64, false)), "ok");    // 127 levels
  // One more level than fits: 64 records at two levels each.
  const std::string too_deep = nested_samples(64, true);  // 128 levels
  // The innermost list is the one place where `[]` occurs, and its opening byte is the one
  // refused. `rfind` counts from 0 and columns from 1, hence the added 1.
  const auto column = too_deep.rfind("[]") + 1;
  EXPECT_EQ(outcome(too_deep), "recursion limit exceeded at line 1 column " + std::to_string(column));
  // Skipped values use no budget, at any depth.
  EXPECT_EQ(outcome("{\"zzz\":" + repeat("[", 500) + repeat("]", 500) + "}"), "ok");
  // This makes 200,000 levels of objects and arrays in turn, far too deep for a reader that calls
  // itself once per level, and each closing bracket must match the kind that was opened.
  EXPECT_EQ(outcome("{\"zzz\":" + repeat("{\"a\":[", 100000) + repeat("]}", 100000) + "}"), "ok");
  // Inside a skipped value a deep malformation still fails.
  EXPECT_EQ(outcome("{\"zzz\":" + repeat("[", 1000)), "EOF while parsing a list at line 1 column 1007");

  // The reader keeps a view, so the string needs a name that outlives it; passing the temporary
  // directly would not compile.
  const std::string three = nested_samples(3, false);
  JsonTextReader r(three);
  ASSERT_TRUE(testing::read_sample_text(r));
  EXPECT_EQ(r.budget(), JsonTextReader::initial_budget);
  // The stray `x` stands inside five open levels, so the budget is whole again only if each of
  // them is given back while the error travels outwards. A literal needs no named string, as it
  // lasts for the whole program.
  JsonTextReader failing(R"([1,"a",[[1,"b",[[x]]]]])");
  ASSERT_FALSE(testing::read_sample_text(failing));
  EXPECT_EQ(failing.budget(), JsonTextReader::initial_budget);
}

// `x` and `y` name no field, so their values go through `skip_value`. Skipping is looser than
// reading in two ways: surrogates need no partner, and a number too large for a double passes
// because it is not converted. Other malformations still fail, at the byte where they are found.
TEST(JsonTextReader, SkippedValuesKeepTheGrammar) {
  const Case cases[] = {
      {R"({"x":[1,{"a":[true,false,null,-0.5e-3]},"s",{}], "y":"\u00e9\ud800\udc00"})", "ok"},
      {R"({"x":"\ud800","y":"\udc00z"})", "ok"},  // unpaired surrogates need no pair here
      {R"({"x":123456789012345678901234567890e999999})", "ok"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":{"a":1,}})", "trailing comma at line 1 column 13"},
      {R"({"x":"\u12"})", "invalid escape at line 1 column 11"},
      {R"({"x":"\x"})", "invalid escape at line 1 column 8"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":{1:2}})", "key must be a string at line 1 column 7"},
      {R"({"x":{"a" 2}})", "expected `:` at line 1 column 11"},
      {R"({"x":tx})", "expected ident at line 1 column 7"},
      {R"({"x":+1})", "expected value at line 1 column 6"},
      {"{\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({"x":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":{"a")", "EOF while parsing an object at line 1 column 9"},
      {R"({"x":"ab)", "EOF while parsing a string at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(JsonTextReader, DecodesStrings) {
  struct StringCase {
    std::string_view text;
    std::string_view value;
  } cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80!"},
      {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {"\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \x7f\"",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \x7f"},
      {R"("tail\\")", "tail\\"},
  };
  for (const auto& c : cases) {
    JsonTextReader r(c.text);
    auto s = read_string_text(r);
    // Stops the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(s) << c.text << ": " << s.error().to_string();
    EXPECT_EQ(*s, c.value) << c.text;
    // The closing quote must be consumed too, or the next step would start on it.
    EXPECT_EQ(r.position(), c.text.size());
  }
}

// A view into the text avoids a copy, but an escaped string differs from its written bytes and has
// to be built elsewhere.
TEST(JsonTextReader, StringsWithoutEscapesAreViewsIntoTheText) {
  // In a raw literal `\n` stays a backslash and a letter, so the second string really holds an
  // escape.
  const std::string text = R"(["plain","esc\n"])";
  JsonTextReader r(text);
  ASSERT_EQ(r.peek(), '[');
  // Consumes the `[`, so that the position moves on to the first string.
  ASSERT_TRUE(r.enter_level());
  // `read_string` does not skip whitespace itself and expects the opening quote at the position,
  // which `peek` ensures.
  ASSERT_TRUE(r.peek());
  auto plain = r.read_string();
  ASSERT_TRUE(plain);
  // Offset 2 lies past the bracket and the quote. The check comes before the second string is
  // read, because that read ends the life of this view.
  EXPECT_EQ(plain->data(), text.data() + 2);
  // Consumes the comma and leaves the position at the quote of the second string.
  ASSERT_TRUE(r.next_element(Entry::later));
  auto escaped = r.read_string();
  ASSERT_TRUE(escaped);
  EXPECT_EQ(*escaped, "esc\n");
  // The bytes must lie outside the text, which means they were decoded into the reader's own
  // buffer.
  EXPECT_FALSE(escaped->data() >= text.data() && escaped->data() < text.data() + text.size());
}

// The rows sit on the borders between classes: 2^64 - 1 is still an unsigned integer and 2^64 a
// float, while -2^63 is still a negative integer and one below it a float. Long exponents must not
// be judged alone: `0e999999999999999999` is zero, and a 1 in the 23rd decimal place with `e330`
// is 1e307, which fits.
TEST(JsonTextReader, ClassifiesNumbers) {
  struct NumberCase {
    std::string_view text;
    NumberClass kind;
    double value;
  } cases[] = {
      {"0", NumberClass::unsigned_int, 0},
      {"42", NumberClass::unsigned_int, 42},
      {"18446744073709551615", NumberClass::unsigned_int, 18446744073709551615.0},
      {"18446744073709551616", NumberClass::floating, 18446744073709551616.0},
      {"-0", NumberClass::floating, -0.0},
      {"-1", NumberClass::negative_int, -1},
      {"-9223372036854775808", NumberClass::negative_int, -9223372036854775808.0},
      {"-9223372036854775809", NumberClass::floating, -9223372036854775809.0},
      {"5.0", NumberClass::floating, 5},
      {"1e3", NumberClass::floating, 1000},
      {"1E+2", NumberClass::floating, 100},
      {"25e-2", NumberClass::floating, 0.25},
      {"0.1", NumberClass::floating, 0.1},
      {"1.7976931348623157e308", NumberClass::floating, std::numeric_limits<double>::max()},
      {"4.9406564584124654e-324", NumberClass::floating, 4.9406564584124654e-324},
      {"1e-400", NumberClass::floating, 0.0},
      {"-1e-400", NumberClass::floating, -0.0},
      {"0e999999999999999999", NumberClass::floating, 0.0},
      {"0.00000000000000000000001e330", NumberClass::floating, 1e307},
  };
  for (const auto& c : cases) {
    JsonTextReader r(c.text);
    auto n = r.read_number();
    ASSERT_TRUE(n) << c.text << ": " << n.error().to_string();
    EXPECT_EQ(n->kind, c.kind) << c.text;
    EXPECT_EQ(n->as_double(), c.value) << c.text;
    // Needed because -0.0 and 0.0 compare equal, so the line above cannot tell whether `-0` kept
    // its sign.
    EXPECT_EQ(std::signbit(n->as_double()), std::signbit(c.value)) << c.text;
    EXPECT_EQ(n->text, c.text);
  }
  JsonTextReader most_negative("-9223372036854775808");
  // The magnitude 2^63 does not fit a signed 64-bit integer, so this value breaks code that parses
  // the digits as signed and negates afterwards.
  EXPECT_EQ(most_negative.read_number()->negative_value, std::numeric_limits<std::int64_t>::min());
  // The range is judged on the whole value, not on the exponent: `0.001e312` is 1e309 and
  // `180000000e300` is 1.8e308, just above the largest double, about 1.798e308.
  for (std::string_view huge : {"1e309", "0.001e312", "180000000e300"}) {
    JsonTextReader r(huge);
    auto n = r.read_number();
    ASSERT_FALSE(n) << huge;
    EXPECT_EQ(n.error().message, "number out of range");
  }
}

TEST(JsonTextReader, MapStep) {
  using DoneMap = std::map<std::string, std::uint32_t>;
  // The map owns its keys, so the result stays valid after the reader, and the buffer that held
  // decoded keys, are gone.
  auto read = [](std::string_view text) {
    JsonTextReader r(text);
    return read_map_text<DoneMap>(r, read_u32_text);
  };
  // Unlike a record field, a repeated map key is no error: the later value replaces the earlier
  // one, so `b` ends as 3.
  EXPECT_EQ(read(R"({"b":1,"a":2,"b":3})"), (DoneMap{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(read(R"({"\u0061":1, "": 0})"), (DoneMap{{"", 0}, {"a", 1}}));
  EXPECT_EQ(read("{}"), DoneMap{});
  EXPECT_EQ(read("null").error().to_string(), "invalid type: null, expected a map at line 1 column 4");
  // A bracket of the wrong kind is not entered, and the error is placed behind what was read
  // before it. Nothing was, hence column 0, whereas the scalar `null` above is read first and
  // gives column 4.
  EXPECT_EQ(read("[]").error().to_string(), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(read(R"({"a":1,})").error().to_string(), "trailing comma at line 1 column 8");
  EXPECT_EQ(read(R"({"a":-1})").error().to_string(),
            "invalid value: integer `-1`, expected u32 at line 1 column 7");
  // The value was read, so the missing part is the rest of the object, reported at the last byte.
  EXPECT_EQ(read(R"({"a":1)").error().to_string(), "EOF while parsing an object at line 1 column 6");
  EXPECT_EQ(read("").error().to_string(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace zt::json
