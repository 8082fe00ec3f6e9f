/*
 * Turns the next JSON value in the text into a C++ scalar, string or string list. The scalar and
 * string readers first peek one byte to choose between end of text, a value of another kind and
 * the wanted kind, and only in the last case call the matching parser. The integer readers share
 * one range check and the float readers share its number gate; they differ in limit, conversion
 * and the name put in messages. Errors pass up as the unexpected side of the result.
 */
#include "codec/json/text_values.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace zt::json {
namespace {

// A number is due at the position: the number itself, or the error for anything else.
TextResult<Number> number_text(JsonTextReader& r, std::string_view expected) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.error_here(message::eof_value));
  // A JSON number starts with a minus sign or a digit, so one byte settles the kind; "+1" and ".5"
  // take the error path too.
  if (*c != '-' && (*c < '0' || *c > '9'))
    return std::unexpected(r.invalid_type_here(expected, JsonTextReader::Wanted::single_value));
  return r.read_number();
}

// `max` is inclusive. With a limit of 255, the text 256 is still read as an unsigned integer and
// then refused as an invalid value.
TextResult<std::uint64_t> unsigned_text(JsonTextReader& r, std::uint64_t max, std::string_view expected) {
  auto n = number_text(r, expected);
  if (!n) return std::unexpected(std::move(n).error());
  switch (n->kind) {
    case NumberClass::unsigned_int:
      if (n->unsigned_value <= max) return n->unsigned_value;
      // The number has been consumed by now, so the error is placed behind it: column 3 for 256.
      return std::unexpected(r.place(invalid_value(n->describe(), expected)));
    case NumberClass::negative_int: return std::unexpected(r.place(invalid_value(n->describe(), expected)));
    // A float is refused even when it is whole, as with 1.0 or 1e3.
    case NumberClass::floating: break;
  }
  return std::unexpected(r.place(invalid_type(n->describe(), expected)));
}

// The nearest f32 of a number already known to be within the f64 range.
float nearest_f32(const Number& n) {
  switch (n.kind) {
    // The cast starts from the exact integer and so rounds once: 16777217 becomes 16777216.
    case NumberClass::unsigned_int: return static_cast<float>(n.unsigned_value);
    case NumberClass::negative_int: return static_cast<float>(n.negative_value);
    case NumberClass::floating: break;
  }
  // Converting the text, not the double, avoids rounding twice.
  float f = 0;
  auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), f);
  (void)end;
  // The same code reports overflow and underflow and leaves `f` untouched, so the double's
  // magnitude tells them apart: 1e39 becomes the largest float, 1e-50 becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // The sign is taken from the text so that -1e-50 gives -0.0.
    const bool negative = n.text[0] == '-';
    if (std::abs(n.float_value) >= 1) {
      constexpr float largest = std::numeric_limits<float>::max();
      return negative ? -largest : largest;
    }
    return negative ? -0.0f : 0.0f;
  }
  return f;
}

}  // namespace

TextResult<std::string> read_string_text(JsonTextReader& r) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.error_here(message::eof_value));
  if (*c != '"')
    return std::unexpected(r.invalid_type_here("a string", JsonTextReader::Wanted::single_value));
  auto s = r.read_string();
  if (!s) return std::unexpected(std::move(s).error());
  return std::string(*s);
}

TextResult<bool> read_bool_text(JsonTextReader& r) {
  auto c = r.peek();
  if (!c) return std::unexpected(r.error_here(message::eof_value));
  // Only the first byte is checked here: "fals" gets through and fails in read_bool, while "True"
  // is refused at once.
  if (*c != 't' && *c != 'f')
    return std::unexpected(r.invalid_type_here("a boolean", JsonTextReader::Wanted::single_value));
  return r.read_bool();
}

TextResult<std::uint8_t> read_u8_text(JsonTextReader& r) {
  auto n = unsigned_text(r, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!n) return std::unexpected(std::move(n).error());
  // The cast loses nothing, because the value has been limited to 255.
  return static_cast<std::uint8_t>(*n);
}

TextResult<std::uint32_t> read_u32_text(JsonTextReader& r) {
  auto n = unsigned_text(r, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(std::move(n).error());
  return static_cast<std::uint32_t>(*n);
}

TextResult<std::uint64_t> read_u64_text(JsonTextReader& r) {
  return unsigned_text(r, std::numeric_limits<std::uint64_t>::max(), "u64");
}

TextResult<std::uint64_t> read_usize_text(JsonTextReader& r) {
  // The limit is that of a 64-bit integer, not of size_t, so the accepted range does not vary with
  // the platform.
  return unsigned_text(r, std::numeric_limits<std::uint64_t>::max(), "usize");
}

TextResult<float> read_f32_text(JsonTextReader& r) {
  auto n = number_text(r, "f32");
  if (!n) return std::unexpected(std::move(n).error());
  return nearest_f32(*n);
}

TextResult<double> read_f64_text(JsonTextReader& r) {
  auto n = number_text(r, "f64");
  if (!n) return std::unexpected(std::move(n).error());
  return n->as_double();
}

TextResult<std::vector<std::string>> read_string_list_text(JsonTextReader& r) {
  return read_list_text<std::string>(r, read_string_text);
}

}  // namespace zt::json
