#include "ai/amounts.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace zt::ai {

std::int64_t amount_in_cents(double amount) {
  double cents = std::round(amount * 100.0);  // std::round rounds halves away from zero
  if (std::isnan(cents)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (cents >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (cents <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(cents);
}

bool equal_in_cents(double a, double b) {
  return amount_in_cents(a) == amount_in_cents(b);
}

std::string format_amount(double amount) {
  if (!std::isfinite(amount)) {
    // No digits to show; the message still says what came.
    return std::isnan(amount) ? "NaN" : (amount > 0 ? "inf" : "-inf");
  }
  char buffer[512];
  if (std::fabs(amount - std::trunc(amount)) < 0.005) {
    std::snprintf(buffer, sizeof buffer, "%.0f", std::round(amount));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f", amount);
  }
  return buffer;
}

}  // namespace zt::ai
