/*
 * Converts single JSON values into the C++ types that record fields need, and refuses a value of
 * the wrong kind instead of coercing it. Most readers take a node of a parsed tree and return
 * errors without a position; the last two work directly on text. The integer readers share one
 * range check and differ in limit and type name. String readers come in pairs, one moving the text
 * out of a mutable value and one copying from a const one. Enum readers return an index into the
 * caller's list of names, so the order of that list decides the meaning of the result.
 */
#include "codec/read/kinds.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "codec/json/text_values.hpp"

namespace zt::read {
namespace {

using json::describe;
using json::invalid_type;
using json::invalid_value;
using json::JsonError;
using json::Kind;
using json::Value;

// The limit is inclusive, and expected is the type name put into the message. With a limit of 255,
// 255 passes and 300 is an invalid value.
ReadResult<std::uint64_t> unsigned_from_value(const Value& v, std::uint64_t max, std::string_view expected) {
  switch (v.kind()) {
    case Kind::unsigned_int:
      if (v.as_unsigned() <= max) return v.as_unsigned();
      return std::unexpected(invalid_value(describe(v), expected));
    // A negative integer has the right kind but lies out of range, so it is reported as a bad
    // value, not a bad type.
    case Kind::negative_int: return std::unexpected(invalid_value(describe(v), expected));
    // Floating-point numbers land here too, so 30.0 is refused even though it is whole.
    default: return std::unexpected(invalid_type(describe(v), expected));
  }
}

// Exact, case-sensitive match; the first of two equal names would win.
std::optional<std::size_t> index_of(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

}  // namespace

ReadResult<bool> value_to_bool(const Value& v) {
  if (!v.is_bool()) return std::unexpected(invalid_type(describe(v), "a boolean"));
  return v.as_bool();
}

ReadResult<std::string> value_to_string(Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(describe(v), "a string"));
  // Leaves the caller's value a string with unspecified content, so it must not be read for its
  // text again.
  return std::move(v.as_string());
}

ReadResult<std::string> value_to_string_ref(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(describe(v), "a string"));
  return v.as_string();
}

ReadResult<std::optional<std::string>> value_to_optional_string(Value& v) {
  // Null is a success holding an empty optional, which is different from a failed read.
  if (v.is_null()) return std::optional<std::string>();
  auto s = value_to_string(v);
  if (!s) return std::unexpected(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

ReadResult<std::optional<std::string>> value_to_optional_string_ref(const Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = value_to_string_ref(v);
  if (!s) return std::unexpected(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

ReadResult<std::uint8_t> value_to_u8(const Value& v) {
  auto n = unsigned_from_value(v, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!n) return std::unexpected(std::move(n).error());
  // The range check above makes this narrowing lossless.
  return static_cast<std::uint8_t>(*n);
}

ReadResult<std::uint32_t> value_to_u32(const Value& v) {
  auto n = unsigned_from_value(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return std::unexpected(std::move(n).error());
  return static_cast<std::uint32_t>(*n);
}

ReadResult<std::uint64_t> value_to_u64(const Value& v) {
  return unsigned_from_value(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// Read as 64 bits whatever the platform's own size type; apart from the name in the message it
// behaves like the u64 reader.
ReadResult<std::uint64_t> value_to_usize(const Value& v) {
  return unsigned_from_value(v, std::numeric_limits<std::uint64_t>::max(), "usize");
}

ReadResult<float> value_to_f32(const Value& v) {
  switch (v.kind()) {
    // Even the largest 64-bit integer is far below the f32 limit, so no clamping is needed, but
    // precision can go: 16777217 becomes 16777216.
    case Kind::unsigned_int: return static_cast<float>(v.as_unsigned());
    case Kind::negative_int: return static_cast<float>(v.as_negative());
    case Kind::floating: {
      // Converting a double beyond the f32 range is undefined behaviour, and infinity could not be
      // written back as a number, so the largest finite f32 stands in for it.
      const double d = v.as_double();
      constexpr double largest = std::numeric_limits<float>::max();
      // Compared as doubles, before any conversion. 1e39 gives the largest float and -1e39 its
      // negative.
      if (std::abs(d) >= largest)
        return std::signbit(d) ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
      // Rounds to a nearby float, so the double 0.1 becomes 0.1f.
      return static_cast<float>(d);
    }
    default: return std::unexpected(invalid_type(describe(v), "f32"));
  }
}

ReadResult<double> value_to_f64(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(describe(v), "f64"));
  return v.number_as_double();
}

// Accepts a bare name, or an object whose single key is the name and whose value is null.
ReadResult<std::size_t> variant_from_value(const Value& v, std::span<const std::string_view> names) {
  if (v.is_string()) {
    if (auto i = index_of(v.as_string(), names)) return *i;
    return std::unexpected(json::unknown_variant(v.as_string(), names));
  }
  if (!v.is_object()) return std::unexpected(invalid_type(describe(v), "string or map"));
  const auto& members = v.as_object();
  // Must come before the first member is taken, since an empty object has none.
  if (members.size() != 1)
    return std::unexpected(invalid_value(json::describe_map(), "map with a single key"));
  const auto& [name, payload] = *members.begin();
  auto i = index_of(name, names);
  // The name is judged before the payload, so an unknown name is reported even when its payload is
  // wrong as well.
  if (!i) return std::unexpected(json::unknown_variant(name, names));
  if (!payload.is_null()) return std::unexpected(invalid_type(describe(payload), "unit"));
  return *i;
}

// ---- over text

ReadResult<std::optional<std::string>> read_optional_string_text(json::JsonTextReader& r) {
  auto c = r.peek();
  // At the end of input the peek is empty and compares unequal, leaving the string reader to
  // report the failure.
  if (c == 'n') {
    if (auto n = r.read_null(); !n) return std::unexpected(std::move(n).error());
    return std::optional<std::string>();
  }
  auto s = json::read_string_text(r);
  if (!s) return std::unexpected(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

// Text counterpart of variant_from_value, accepting the same two forms but checking them piece by
// piece as the characters arrive.
ReadResult<std::size_t> variant_from_text(json::JsonTextReader& r, std::span<const std::string_view> names) {
  namespace message = json::message;
  auto named = [&]() -> ReadResult<std::size_t> {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s).error());
    if (auto i = index_of(*s, names)) return *i;
    // The error is built without a position, so place adds the reader's current one.
    return std::unexpected(r.place(json::unknown_variant(*s, names)));
  };
  auto c = r.peek();
  if (!c) return std::unexpected(r.error_here(message::eof_value));
  if (*c == '"') return named();
  if (*c != '{') return std::unexpected(r.error_here(message::expected_value));

  // A failed entry returns before anything has to be undone; after a successful one, leave_level
  // must follow.
  if (auto level = r.enter_level(); !level) return std::unexpected(std::move(level).error());
  // Wrapped in a lambda so that its many early returns all come back to the single leave_level
  // below.
  auto object_form = [&]() -> ReadResult<std::size_t> {
    c = r.peek();
    if (!c) return std::unexpected(r.error_here(message::eof_object));
    if (*c == '}') return std::unexpected(r.error_here(message::expected_value));
    if (*c != '"') return std::unexpected(r.error_here(message::key_must_be_a_string));
    auto i = named();
    if (!i) return i;
    if (auto colon = r.colon(); !colon) return std::unexpected(std::move(colon).error());
    c = r.peek();
    if (!c) return std::unexpected(r.error_here(message::eof_value));
    // Only null can start with n, so any other character is a payload of the wrong type.
    if (*c != 'n')
      return std::unexpected(r.invalid_type_here("unit", json::JsonTextReader::Wanted::single_value));
    if (auto n = r.read_null(); !n) return std::unexpected(std::move(n).error());
    // One member only: a second one (its comma) or anything else is not a variant.
    c = r.peek();
    if (!c) return std::unexpected(r.error_here(message::eof_object));
    if (*c != '}') return std::unexpected(r.error_here(message::expected_value));
    if (auto end = r.end_object(); !end) return std::unexpected(std::move(end).error());
    return i;
  };
  auto result = object_form();
  // Runs after success and failure alike, keeping the nesting count balanced.
  r.leave_level();
  return result;
}

}  // namespace zt::read
