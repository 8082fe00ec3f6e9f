/*
 * Pins how amounts round to cents, saturate and compare, and when the display text drops its
 * decimals.
 */
#include "ai/amounts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zt::ai {
namespace {

TEST(Amounts, EqualInCents) {
  EXPECT_TRUE(equal_in_cents(299.995, 300));  // 29999.5 rounds up
  EXPECT_TRUE(equal_in_cents(300.004, 300));
  EXPECT_FALSE(equal_in_cents(299.994, 300));
  EXPECT_TRUE(equal_in_cents(-0.005, -0.01));  // halves away from zero
  EXPECT_EQ(amount_in_cents(std::nan("")), 0);
  // 1e300 times 100 is still finite, so this reaches the saturation through the range test, while
  // the next check gets there with an infinity.
  EXPECT_EQ(amount_in_cents(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(amount_in_cents(-std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int64_t>::min());
}

TEST(Amounts, Format) {
  struct Case {
    double amount;
    const char* text;
  };
  // 99.996 lies 0.996 above its whole part, so it takes the two-decimal branch and rounds to
  // "100.00".
  const Case cases[] = {
      {100.004, "100"},  {99.996, "100.00"}, {12.5, "12.50"},  {300, "300"},
      {450.5, "450.50"}, {0, "0"},           {-5.25, "-5.25"}, {1e20, "100000000000000000000"}};
  for (const auto& c : cases) EXPECT_EQ(format_amount(c.amount), c.text) << c.amount;
}

}  // namespace
}  // namespace zt::ai
