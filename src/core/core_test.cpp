/*
 * Unit tests for small building blocks: failure propagation, message arguments, the generation
 * counter, decimal text and UTF-8 repair. Three helper functions put ZT_TRY to work, two returning
 * a value and one only a Status. The number and repair tests compare tables of inputs with exact
 * strings, so a change in layout or replacement rule fails here.
 */
#include <gtest/gtest.h>

#include "core/generation.hpp"
#include "core/number_text.hpp"
#include "core/result.hpp"
#include "core/utf8.hpp"

namespace zt {
namespace {

Result<int> half(int n) {
  if (n % 2) return fail("test.odd", {{"n", n}});
  return n / 2;
}

Result<int> quarter(int n) {
  // For 6 the first halving gives 3 and the second fails, so the error carries n = 3, not the
  // caller's 6.
  int h = ZT_TRY(half(n));
  return ZT_TRY(half(h));
}

Status check_even(int n) {
  // The halved value is dropped; only the early return on failure matters here.
  ZT_TRY(half(n));
  return ok();
}

TEST(Result, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "test.odd");
  EXPECT_EQ(r.error().arg("n"), "3");
  EXPECT_EQ(r.error().arg("missing"), "");
  EXPECT_TRUE(check_even(2));
  EXPECT_FALSE(check_even(3));
}

TEST(MessageArg, ValuesBecomeText) {
  EXPECT_EQ(MessageArg("a", 5).value, "5");
  EXPECT_EQ(MessageArg("a", -5L).value, "-5");
  EXPECT_EQ(MessageArg("a", 2.5).value, "2.5");
  EXPECT_EQ(MessageArg("a", 5.0).value, "5.0");
  EXPECT_EQ(MessageArg("a", "t").value, "t");
}

TEST(Generation, StillCurrentUntilBumped) {
  Generation g;
  const auto started = g.current();
  EXPECT_TRUE(g.still_current(started));
  EXPECT_EQ(g.bump(), started + 1);
  EXPECT_FALSE(g.still_current(started));
  EXPECT_TRUE(g.still_current(g.current()));
}

// 1e15 sits on the upper limit of plain notation, 1e20 lies past it and 1.5e-7 below the lower
// one; -0.0 must keep its sign.
TEST(NumberText, MessageForm) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{5, "5.0"}, {1e20, "1e20"}, {1.5e-7, "1.5e-7"}, {0.1, "0.1"}, {-0.0, "-0.0"}, {1e15, "1000000000000000.0"}};
  for (const auto& c : cases) EXPECT_EQ(shortest_double_text(c.v), c.text);
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xd0\x96", "\xd0\x96"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},                  // truncated 3-byte sequence: one replacement
      {"\xe2\x82x", "\xef\xbf\xbdx"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},      // overlong
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    // Text is valid exactly when the repair leaves it unchanged, so one table checks both
    // functions.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

// One character each of one, two, three and four bytes.
TEST(Utf8, AppendEncodesEveryLength) {
  std::string s;
  append_utf8(s, U'A');
  append_utf8(s, U'Ж');
  append_utf8(s, U'€');
  append_utf8(s, U'😀');
  EXPECT_EQ(s, "A\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace zt
