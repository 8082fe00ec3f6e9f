// Money amounts as donations, prices and messages use them.
#pragma once

#include <cstdint>
#include <string>

namespace zt::ai {

// The amount in whole cents: × 100, rounded half away from zero, saturating at the i64 range, NaN as 0.
[[nodiscard]] std::int64_t amount_in_cents(double amount);
// Two amounts are the same price when their cents are equal: 299.995 and 300 are, 299.994 is not.
[[nodiscard]] bool equal_in_cents(double a, double b);

// The display text of an amount: no decimals when it lies within half a cent above (or below, for a
// negative amount) its whole part, else exactly two: 100.004 is "100", 99.996 is "100.00", 12.5 "12.50".
[[nodiscard]] std::string format_amount(double amount);

}  // namespace zt::ai
