/*
 * Turns a floating-point value into text in two steps. First std::to_chars gives the shortest
 * round-trip digits, which are split into a digit string, a power of ten and a sign; then the
 * layout step places the point or writes an exponent. NaN and the infinities have no digits, so
 * the message form answers them before either step.
 */
#include "core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace zt {
namespace {

// F stays float for a float: widened to double first, 0.1f would need many more digits to read
// back.
template <typename F>
DecimalDigits digits_of(F value) {
  DecimalDigits d;
  // signbit also catches -0.0, which a comparison with zero would miss.
  d.negative = std::signbit(value);
  if (value == 0) {
    d.digits = "0";
    return d;
  }
  char buf[64];
  // Scientific form of the shortest round-trip representation: "-d.ddde±XX".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  (void)ec;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits += *p;
  }
  // The buffer has no terminating NUL: parse the exponent within its bounds.
  if (p < end) {
    const char* e = p + 1;
    // std::from_chars accepts a minus sign but not a plus, so the plus is stepped over.
    if (e < end && *e == '+') ++e;
    std::from_chars(e, end, d.exponent);
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

}  // namespace

DecimalDigits shortest_digits(double value) { return digits_of(value); }
DecimalDigits shortest_digits(float value) { return digits_of(value); }

std::string layout_decimal(const DecimalDigits& d, int min_plain, int max_plain, bool plus_sign) {
  std::string out;
  if (d.negative) out += '-';
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  if (d.digits == "0") {
    out += "0.0";
    return out;
  }
  if (e >= min_plain && e <= max_plain) {
    if (e < 0) {
      out += "0.";
      // Digits "15" with exponent -2 get one zero after the point: 0.015.
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out += d.digits;
    } else if (n <= e + 1) {
      out += d.digits;
      // Digits "5" with exponent 3 get three zeros: 5000.0.
      out.append(static_cast<std::size_t>(e + 1 - n), '0');
      out += ".0";
    } else {
      // Digits "12345" with exponent 3 split after the fourth: 1234.5.
      out.append(d.digits, 0, static_cast<std::size_t>(e + 1));
      out += '.';
      out.append(d.digits, static_cast<std::size_t>(e + 1));
    }
    return out;
  }
  out += d.digits[0];
  if (n > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  if (e < 0) {
    out += '-';
  } else if (plus_sign) {
    out += '+';
  }
  out += std::to_string(std::abs(e));
  return out;
}

std::string shortest_double_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return layout_decimal(shortest_digits(value), -5, 15, false);
}

}  // namespace zt
