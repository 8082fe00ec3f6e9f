// The failure value of every JSON reader, and the builders of its messages.
//
// A `JsonError` is a message with a line and a column. The text readers place every error they
// return (line from 1, column in bytes from 1); the readers over value trees never do. An error that
// is not placed yet has line 0 and is placed by the record reader that returns it.
//
// Errors are built only on the failure path: nothing on the success path tracks lines or builds text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"

namespace zt::json {

struct JsonError {
  std::string message;
  std::size_t line = 0;    // 0 while not placed
  std::size_t column = 0;  // bytes from the start of the line; 0 only before the first byte of a text

  JsonError() = default;
  explicit JsonError(std::string text) : message(std::move(text)) {}
  JsonError(std::string text, std::size_t at_line, std::size_t at_column)
      : message(std::move(text)), line(at_line), column(at_column) {}

  [[nodiscard]] bool is_placed() const { return line != 0; }
  // The message alone when not placed, else "<message> at line L column C".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <typename T>
using TextResult = std::expected<T, JsonError>;

// The fixed messages about the text itself.
namespace message {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace message

// What a reader found instead of what it wanted, as its messages write it.
[[nodiscard]] std::string describe_null();                      // null
[[nodiscard]] std::string describe_bool(bool b);                // boolean `true`
[[nodiscard]] std::string describe_unsigned(std::uint64_t n);   // integer `5`
[[nodiscard]] std::string describe_negative(std::int64_t n);    // integer `-1`
[[nodiscard]] std::string describe_float(double d);             // floating point `5.0`
[[nodiscard]] std::string describe_string(std::string_view s);  // string "x", escaped
[[nodiscard]] std::string describe_sequence();                  // sequence
[[nodiscard]] std::string describe_map();                       // map
// The same for a value of a tree: the shared describer of the readers over values.
[[nodiscard]] std::string describe(const Value& v);

// A string between double quotes with `"` and `\` escaped and control characters written as \n, \r,
// \t or \u{1b}, so a message never carries a raw control byte.
void append_quoted_for_message(std::string& out, std::string_view s);

// "invalid type: <found>, expected <expected>".
[[nodiscard]] JsonError invalid_type(std::string_view found, std::string_view expected);
// "invalid value: <found>, expected <expected>".
[[nodiscard]] JsonError invalid_value(std::string_view found, std::string_view expected);
// "missing field `x`".
[[nodiscard]] JsonError missing_field(std::string_view name);
// "duplicate field `x`".
[[nodiscard]] JsonError duplicate_field(std::string_view name);
// "unknown variant `x`, expected `a`", "..., expected `a` or `b`",
// "..., expected one of `a`, `b`, `c`"; "..., there are no variants" for an empty list.
[[nodiscard]] JsonError unknown_variant(std::string_view name, std::span<const std::string_view> accepted);
[[nodiscard]] JsonError unknown_variant(std::string_view name,
                                        std::initializer_list<std::string_view> accepted);
// "invalid length N, expected <expected>".
[[nodiscard]] JsonError invalid_length(std::size_t length, std::string_view expected);

}  // namespace zt::json
