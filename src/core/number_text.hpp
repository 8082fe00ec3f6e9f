// Shortest decimal texts of floating-point numbers.
//
// Every float the program writes (JSON documents, error messages, message arguments) uses the
// shortest digits that read back as the same value; only the layout differs between the forms.
#pragma once

#include <string>

namespace zt {

// The shortest round-trip digits of a finite value and the power of ten of the first digit:
// 0.6 gives digits "6", exponent -1; 1234.5 gives "12345", 3. Zero gives "0", 0.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;
  bool negative = false;
};
[[nodiscard]] DecimalDigits shortest_digits(double value);
[[nodiscard]] DecimalDigits shortest_digits(float value);

// Lays out digits in plain notation when min_plain <= exponent <= max_plain, else in scientific
// notation ("1.5e-7"); `plus_sign` writes positive exponents as "e+16". Whole plain values end in ".0".
[[nodiscard]] std::string layout_decimal(const DecimalDigits& d, int min_plain, int max_plain,
                                         bool plus_sign);

// The form used in messages: shortest digits, whole numbers ending in ".0", exponent form as
// "1e20" and "1.5e-7"; "NaN", "inf" and "-inf" for the values that have no digits.
[[nodiscard]] std::string shortest_double_text(double value);

}  // namespace zt
