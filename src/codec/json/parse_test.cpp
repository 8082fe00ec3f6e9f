/*
 * Checks the parser from outside, mostly by turning each result into one string: the compact
 * rewriting of the tree on success, the placed message on failure. Tables of input and expected
 * string cover the grammar and the error positions; separate tests look at what that string can't
 * show, such as the number class, the budget after a read and the reader's position. The last test
 * goes the other way, from a built tree through both writers and back.
 */
#include "codec/json/parse.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "codec/json/writer.hpp"

namespace zt::json {
namespace {

// The compact text of the parsed value, or the placed error.
std::string outcome(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::keep_last) {
  auto v = parse_json(text, duplicates);
  return v ? json_value_to_string(*v) : v.error().to_string();
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct Case {
  std::string_view text;
  std::string_view outcome;
};

// RFC 8259: any value may stand alone, whitespace may surround every token, numbers have one form.
TEST(ParseJson, AcceptsEveryValidDocument) {
  // The outcomes are normalised by the writer, so they differ from the input in number form,
  // whitespace and key order: `1e3` comes back as `1000.0`, and the keys `b`, `a` and the empty
  // one come back sorted. The integer rows sit on the edges: 2^64-1 stays an integer and one more
  // becomes a float, as does one below -2^63.
  const Case cases[] = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {" \t\r\n0 \t\r\n", "0"},
      {"-0", "-0.0"},
      {"-1", "-1"},
      {"42", "42"},
      {"5.0", "5.0"},
      {"1e3", "1000.0"},
      {"1E+2", "100.0"},
      {"25e-2", "0.25"},
      {"-0.5e-1", "-0.05"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1e-400", "0.0"},
      {"\"\"", "\"\""},
      {R"("a\"\\\/\b\f\n\r\t")", R"("a\"\\/\b\f\n\r\t")"},
      {R"("\u00e9\u20ac\ud83d\ude00")", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\x7f\"",
       "\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\x7f\""},
      {R"("\u0000")", R"("\u0000")"},
      {"[]", "[]"},
      {"{}", "{}"},
      {" [ 1 , [ ] , { } ] ", "[1,[],{}]"},
      {R"({"b":1,"a":[true,null],"":{"c":"d"}})", R"({"":{"c":"d"},"a":[true,null],"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},  // the last one is kept
      {"[[[[[]]]]]", "[[[[[]]]]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(ParseJson, RefusesEveryInvalidDocument) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n", "EOF while parsing a value at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"NaN", "expected value at line 1 column 1"},
      {"Infinity", "expected value at line 1 column 1"},
      {"-Infinity", "invalid number at line 1 column 2"},
      {"'a'", "expected value at line 1 column 1"},
      {"/*c*/1", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e1", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e-", "EOF while parsing a value at line 1 column 3"},
      {"0x10", "trailing characters at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u00g0\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0020\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udfff\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\t\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,]", "expected value at line 1 column 2"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[true false]", "expected `,` or `]` at line 1 column 7"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"{}}", "trailing characters at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n\nx", "trailing characters at line 3 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(ParseJson, KeepsTheThreeNumberClassesApart) {
  EXPECT_EQ(parse_json("5")->kind(), Kind::unsigned_int);
  EXPECT_EQ(parse_json("-5")->kind(), Kind::negative_int);
  EXPECT_EQ(parse_json("5.0")->kind(), Kind::floating);
  EXPECT_EQ(parse_json("-0")->kind(), Kind::floating);
  // `-0.0 == 0.0` holds, so only the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(parse_json("-0")->as_double()));
  EXPECT_EQ(parse_json("18446744073709551616")->kind(), Kind::floating);
  // The magnitude 2^63 is the largest that still fits a negative integer.
  EXPECT_EQ(parse_json("-9223372036854775808")->as_negative(), INT64_MIN);
}

TEST(ParseJson, NestingLimit) {
  EXPECT_TRUE(parse_json(repeat("[", 127) + repeat("]", 127)));
  // 126 objects and the inner array make 127 levels: both kinds draw on one budget.
  EXPECT_TRUE(parse_json(repeat("{\"a\":", 126) + "[]" + repeat("}", 126)));
  EXPECT_EQ(outcome(repeat("[", 128) + repeat("]", 128)), "recursion limit exceeded at line 1 column 128");
  // Far deeper input fails at the same place, without exhausting the stack.
  EXPECT_EQ(outcome(repeat("[", 100000) + repeat("]", 100000)),
            "recursion limit exceeded at line 1 column 128");
  // Each level takes 5 bytes, so the 128th brace is at 127 * 5 + 1 = 636.
  EXPECT_EQ(outcome(repeat("{\"a\":", 100000)), "recursion limit exceeded at line 1 column 636");
  // Each piece opens two levels in 6 bytes: 63 pieces give 126 levels in 378 bytes, the next `[`
  // at 379 is level 127 and its `{` at 380 is one too many.
  EXPECT_EQ(outcome(repeat("[{\"a\":", 100000)), "recursion limit exceeded at line 1 column 380");
}

TEST(ParseJson, DuplicateKeysCanBeRefused) {
  // The place is just behind the second key, before its value is read.
  EXPECT_EQ(outcome(R"({"a":1,"a":2})", DuplicateKeys::refuse), "duplicate key `a` at line 1 column 10");
  EXPECT_EQ(outcome(R"([{"a":{"b":1,"c":2,"b":3}}])", DuplicateKeys::refuse),
            "duplicate key `b` at line 1 column 22");
  // The `a` inside `c` belongs to another object, so nothing is refused; keys out of order are not
  // duplicates either.
  EXPECT_EQ(outcome(R"({"b":1,"a":2,"c":{"a":3}})", DuplicateKeys::refuse), R"({"a":2,"b":1,"c":{"a":3}})");
  EXPECT_EQ(outcome(R"({"z":1,"a":2,"z":3})"), R"({"a":2,"z":3})");
}

TEST(ParseJson, ReadsOneValueAtTheReadersPosition) {
  JsonTextReader r(" [1, {\"k\": \"v\"}] tail");
  auto v = read_value_text(r);
  ASSERT_TRUE(v);
  EXPECT_EQ(json_value_to_string(*v), R"([1,{"k":"v"}])");
  // One blank and the 15 bytes of the array: the position stops before ` tail`, and blanks behind
  // the value are not consumed.
  EXPECT_EQ(r.position(), 16u);
  // Both levels entered were given back, so the reader can go on with a full budget.
  EXPECT_EQ(r.budget(), JsonTextReader::initial_budget);
}

// Whatever the writers write, the parser reads back to an equal value.
TEST(ParseJson, ReadsBackWhatTheWritersWrite) {
  Object inner;
  inner.emplace("name", Value("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \"q\"\n\x01"));
  inner.emplace("amount", Value(0.1));
  inner.emplace("max", Value(std::uint64_t{18446744073709551615u}));
  // The literal 9223372036854775808 does not fit a signed 64-bit integer, so the minimum is built
  // by subtraction.
  inner.emplace("low", Value(std::int64_t{-9223372036854775807 - 1}));
  inner.emplace("zero", Value(-0.0));
  Object outer;
  outer.emplace("list", Value(Array{Value(true), Value(nullptr), Value(Object{}), Value(Array{})}));
  outer.emplace("inner", Value(std::move(inner)));
  const Value v(std::move(outer));
  // A failed parse compares unequal to `v`, so this checks success and equality at once.
  EXPECT_EQ(parse_json(json_value_to_string(v)), v);
  EXPECT_EQ(parse_json(json_value_to_pretty_string(v)), v);
}

}  // namespace
}  // namespace zt::json
