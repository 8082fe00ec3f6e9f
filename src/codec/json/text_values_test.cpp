/*
 * Checks the field readers against literal JSON texts, covering accepted values, range limits and
 * the exact wording and position of errors. Most cases run through a helper that flattens a result
 * or an error into one string, so a table row needs only an input and an expected text. Float
 * results are compared by bit pattern instead, and a last test sends fixed and pseudo-random
 * floats through the writer and back.
 */
#include "codec/json/text_values.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "codec/json/writer.hpp"

namespace zt::json {
namespace {

// Reads one value with `reader` and shows the outcome: the value as text, or the placed error.
template <typename Reader>
std::string outcome(Reader reader, std::string_view text) {
  JsonTextReader r(text);
  auto v = reader(r);
  if (!v) return v.error().to_string();
  using T = std::decay_t<decltype(*v)>;
  // Strings and booleans need branches of their own: std::to_string takes no string, and it would
  // show a boolean as 1 or 0.
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok " + *v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return *v ? "ok true" : "ok false";
  } else {
    // A u8 is promoted to int here and so prints as a number, not as a character.
    return "ok " + std::to_string(*v);
  }
}

struct Case {
  std::string_view text;
  const char* outcome;
};

TEST(TextValueReaders, UnsignedIntegers) {
  // The rows step over the upper limit (4294967295 passes, 4294967296 does not) and separate the
  // two refusals: -1 is an integer out of range, while -0 counts as a float because an integer
  // could not keep its sign. A wrong scalar is reported behind its last byte, but an array or
  // object at its opening, hence column 0.
  const Case u32_cases[] = {
      {"0", "ok 0"},
      {" 7 ", "ok 7"},
      {"4294967295", "ok 4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"1e3", "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"\"5\"", "invalid type: string \"5\", expected u32 at line 1 column 3"},
      {"null", "invalid type: null, expected u32 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"[5]", "invalid type: sequence, expected u32 at line 1 column 0"},
      {"{}", "invalid type: map, expected u32 at line 1 column 0"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
  };
  // The streamed text names the failing row, since the rows share one assertion.
  for (const auto& c : u32_cases) EXPECT_EQ(outcome(read_u32_text, c.text), c.outcome) << c.text;

  EXPECT_EQ(outcome(read_u8_text, "255"), "ok 255");
  EXPECT_EQ(outcome(read_u8_text, "256"), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(outcome(read_u64_text, "18446744073709551615"), "ok 18446744073709551615");
  // One above the u64 maximum no longer fits the integer class and is read as a float, so the
  // refusal is an invalid type and not an invalid value.
  EXPECT_EQ(outcome(read_u64_text, "18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(outcome(read_usize_text, "18446744073709551615"), "ok 18446744073709551615");
  EXPECT_EQ(outcome(read_usize_text, "-5"), "invalid value: integer `-5`, expected usize at line 1 column 2");
  EXPECT_EQ(outcome(read_usize_text, "2.5"),
            "invalid type: floating point `2.5`, expected usize at line 1 column 3");
}

TEST(TextValueReaders, Floats) {
  constexpr float largest = std::numeric_limits<float>::max();
  // The rows cover clamping (1e39), underflow to a signed zero (-1e-50), the smallest subnormal
  // (1e-45) and integers that a float cannot hold: 16777217 lies halfway between two floats and
  // goes to the even one, 16777216.
  struct FloatCase {
    std::string_view text;
    float value;
  } f32_cases[] = {
      {"3", 3.0f},
      {"0.6", 0.6f},
      {"-2.5e-3", -2.5e-3f},
      {"3.4028235e38", largest},
      {"3.5e38", largest},  // beyond the f32 range: the largest finite f32, never infinity
      {"1e39", largest},
      {"-1e39", -largest},
      {"1e300", largest},
      {"1e-45", std::numeric_limits<float>::denorm_min()},
      {"1e-50", 0.0f},
      {"-1e-50", -0.0f},
      {"-0", -0.0f},
      {"18446744073709551615", 18446744073709551615.0f},
      {"-9223372036854775808", -9223372036854775808.0f},
      {"16777217", 16777216.0f},
  };
  for (const auto& c : f32_cases) {
    // The result is examined directly because std::to_string prints six decimals and would show
    // 1e-45 as zero.
    JsonTextReader r(c.text);
    auto f = read_f32_text(r);
    // The assertion ends the test on an error, before the result is dereferenced below.
    ASSERT_TRUE(f) << c.text;
    // Comparing bits separates -0.0 from 0.0, which compare equal as floats.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*f), std::bit_cast<std::uint32_t>(c.value)) << c.text;
  }
  // Clamping applies only while the number fits a double: 1e39 becomes the largest float, but
  // 1e400 is an error.
  EXPECT_EQ(outcome(read_f32_text, "1e400"), "number out of range at line 1 column 5");
  EXPECT_EQ(outcome(read_f32_text, "\"1\""), "invalid type: string \"1\", expected f32 at line 1 column 3");
  EXPECT_EQ(outcome(read_f32_text, "null"), "invalid type: null, expected f32 at line 1 column 4");

  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold, and rounds to
  // 2^53. The row for -0 checks that the sign survives.
  struct DoubleCase {
    std::string_view text;
    double value;
  } f64_cases[] = {
      {"3", 3.0},
      {"-0", -0.0},
      {"-7", -7.0},
      {"1.5", 1.5},
      {"9007199254740993", 9007199254740992.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const auto& c : f64_cases) {
    JsonTextReader r(c.text);
    auto d = read_f64_text(r);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*d), std::bit_cast<std::uint64_t>(c.value)) << c.text;
  }
  EXPECT_EQ(outcome(read_f64_text, "true"), "invalid type: boolean `true`, expected f64 at line 1 column 4");
  // The minus sign takes one column, so the error is at column 6 where 1e400 gives 5.
  EXPECT_EQ(outcome(read_f64_text, "-1e400"), "number out of range at line 1 column 6");
}

TEST(TextValueReaders, StringsBooleansAndLists) {
  // The doubled backslash puts the two characters \t into the JSON text; the reader must turn them
  // into a real tab.
  const Case string_cases[] = {
      {" \"a\\tb\" ", "ok a\tb"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"-1.5", "invalid type: floating point `-1.5`, expected a string at line 1 column 4"},
  };
  for (const auto& c : string_cases) EXPECT_EQ(outcome(read_string_text, c.text), c.outcome) << c.text;

  // A number or a quoted "true" is not converted to a boolean. The last two rows fail at different
  // stages: "fals" runs out of text inside the literal, while "True" is refused at its first
  // letter.
  const Case bool_cases[] = {
      {"true", "ok true"},
      {"false", "ok false"},
      {"1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {"\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {"null", "invalid type: null, expected a boolean at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
  };
  for (const auto& c : bool_cases) EXPECT_EQ(outcome(read_bool_text, c.text), c.outcome) << c.text;

  // Lists have no text form in the shared helper, so this one puts a space before each element; a
  // bare "ok" therefore means an empty list.
  auto list = [](std::string_view text) -> std::string {
    JsonTextReader r(text);
    auto l = read_string_list_text(r);
    if (!l) return l.error().to_string();
    std::string joined = "ok";
    for (const auto& s : *l) joined += " " + s;
    return joined;
  };
  EXPECT_EQ(list(R"(["a", "b\u0021"])"), "ok a b!");
  EXPECT_EQ(list("[]"), "ok");
  EXPECT_EQ(list("null"), "invalid type: null, expected a sequence at line 1 column 4");
  EXPECT_EQ(list("\"exe\""), "invalid type: string \"exe\", expected a sequence at line 1 column 5");
  // The element reader's own error comes through, naming "a string" and not the sequence, and the
  // element already read is dropped.
  EXPECT_EQ(list(R"(["a",1])"), "invalid type: integer `1`, expected a string at line 1 column 6");
  // The error sits on the closing bracket, the sixth byte, and not on the comma before it.
  EXPECT_EQ(list(R"(["a",])"), "trailing comma at line 1 column 6");
  EXPECT_EQ(list(R"(["a" "b"])"), "expected `,` or `]` at line 1 column 6");
}

// What the writers write, the readers read back to the same bits.
TEST(TextValueReaders, WrittenFloatsReadBackBitEqual) {
  // A fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 random(20240611);
  // Random bits would hardly ever hit these: both zeros, the smallest subnormal, the limits of the
  // normal range, and 1e16 and 1e-7, which are written with an exponent.
  std::vector<double> doubles = {
      -0.0, 0.0,  5e-324, std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
      0.1,  1e16, 1e-7};
  std::vector<float> floats = {-0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::min(),
                               0.6f,
                               1e-6f,
                               1e13f};
  // The count of doubles alone ends the loop; floats are gathered along the way.
  while (doubles.size() < 20000) {
    // Random bit patterns spread over the exponent range, which a uniform draw from an interval
    // would not do.
    const double d = std::bit_cast<double>(random());
    // NaN and the infinities are written as null, which the number readers refuse, so they cannot
    // make the round trip.
    if (std::isfinite(d)) doubles.push_back(d);
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(f)) floats.push_back(f);
  }
  for (double d : doubles) {
    std::string text;
    append_f64(text, d);
    JsonTextReader r(text);
    auto back = read_f64_text(r);
    ASSERT_TRUE(back) << text;
    // Stopping at the first mismatch keeps one fault from printing thousands of lines.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(d)) << text;
  }
  // Floats are written with just enough digits to identify a float, so the reader has to convert
  // the text straight to f32 to get the same bits.
  for (float f : floats) {
    std::string text;
    append_f32(text, f);
    JsonTextReader r(text);
    auto back = read_f32_text(r);
    ASSERT_TRUE(back) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(f)) << text;
  }
}

}  // namespace
}  // namespace zt::json
