/*
 * Pins the exact text of the JSON writers and a few rules of the value type that show in that
 * text. Small helpers turn one float into a string for the table tests, and a shared sample tree
 * is printed in both the compact and the indented form. The last two tests check member order,
 * replacement and the separation of number classes.
 */
#include "codec/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zt::json {
namespace {

std::string f64_text(double d) {
  std::string s;
  append_f64(s, d);
  return s;
}
std::string f32_text(float f) {
  std::string s;
  append_f32(s, f);
  return s;
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
  std::string out;
  // The delete byte 0x7f, the two UTF-8 bytes and the slash must come through unescaped.
  append_escaped(out, "q\"b\\t\tn\n\x01\x7f\xd0\x96/\x1b\b\f\r");
  EXPECT_EQ(out, "\"q\\\"b\\\\t\\tn\\n\\u0001\x7f\xd0\x96/\\u001b\\b\\f\\r\"");
}

TEST(JsonWriter, DoubleForms) {
  // Neighbouring powers of ten mark where the exponent form starts: 1e15 against 1e16, and 1e-5
  // against 1e-6. Comparing text also shows the sign of -0.0.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {100, "100.0"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.2345e21, "1.2345e+21"},
      {12.5, "12.5"},
      {0.6, "0.6"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, SingleForms) {
  // Floats switch to an exponent at other points than doubles: 1e12f and 1e-6f are written in
  // full, 1e13f and 1e-7f are not.
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.6f, "0.6"},          {5.0f, "5.0"},   {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},        {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},       {-0.0f, "-0.0"}, {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"}, {3.4028235e38f, "3.4028235e+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, IntegersInFull) {
  std::string s;
  // Both extremes are 20 characters long, the most the integer writers have to hold.
  append_u64(s, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(s, "18446744073709551615");
  s.clear();
  append_i64(s, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(s, "-9223372036854775808");
}

// Members are added out of key order so that the printed order proves the sorting, and both kinds
// of empty container are included.
Value sample() {
  Value v = Value::object();
  v.set("list", Array{Value("a"), Value("b")});
  v.set("empty", Array{});
  v.set("none", Object{});
  Value inner = Value::object();
  inner.set("x", 1);
  v.set("nested", inner);
  return v;
}

TEST(JsonWriter, CompactHasNoWhitespace) {
  EXPECT_EQ(json_value_to_string(sample()),
            R"({"empty":[],"list":["a","b"],"nested":{"x":1},"none":{}})");
}

TEST(JsonWriter, IndentedLayout) {
  // Empty containers stay on their line, and no line break follows the last bracket.
  EXPECT_EQ(json_value_to_pretty_string(sample()),
            "{\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"x\": 1\n"
            "  },\n"
            "  \"none\": {}\n"
            "}");
  EXPECT_EQ(json_value_to_pretty_string(Value::array()), "[]");
}

TEST(JsonValue, ObjectKeepsByteOrderAndReplaces) {
  Value v = Value::object();
  v.set("ok", false);
  // The literal becomes a string because the const char* constructor is a better match than the
  // one taking bool.
  v.set("error", "x");
  v.set("\xd0\x96", 1);  // non-ASCII sorts after ASCII as unsigned bytes
  v.set("ab", 1);
  v.set("a", 2);
  // The second "a" replaces 2 with 3 and adds no member; "a" also sorts before "ab", being its
  // prefix.
  v.set("a", 3);
  EXPECT_EQ(json_value_to_string(v), "{\"a\":3,\"ab\":1,\"error\":\"x\",\"ok\":false,\"\xd0\x96\":1}");
}

TEST(JsonValue, NumberClassesStayApart) {
  // A signed int that is not negative is stored in the unsigned class, so a value's class follows
  // its sign and not its C++ type.
  EXPECT_EQ(Value(5).kind(), Kind::unsigned_int);
  EXPECT_EQ(Value(-5).kind(), Kind::negative_int);
  EXPECT_EQ(Value(5.0).kind(), Kind::floating);
  EXPECT_EQ(Value(0.6f).as_double(), static_cast<double>(0.6f));
  // The value holds a double, so the float's widened digits appear here, unlike the 0.6 that
  // append_f32 writes.
  EXPECT_EQ(json_value_to_string(Value(0.6f)), "0.6000000238418579");
  EXPECT_EQ(json_value_to_string(Value(-7)), "-7");
  // Equality compares the stored class first, so 5 and 5.0 differ although they are numerically
  // equal.
  EXPECT_NE(Value(5), Value(5.0));
}

}  // namespace
}  // namespace zt::json
