// Readers of one field's value that the record drivers share, over JSON values and over text.
//
// Over values, numbers follow the field's width strictly: an unsigned field takes only an integer
// in its range (another integer is an invalid value, any float, 5.0 included, an invalid type); the
// float fields take any number. A value of another kind is an invalid type naming what was found.
// These errors carry no position. Strings are moved out of an owned value and copied from a
// borrowed one; nothing else differs between the two.
//
// Over text the single values come from codec/json/text_values.hpp; this adds what those lack: the
// optional string and the two forms of a string enum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/json/error.hpp"
#include "codec/json/text_reader.hpp"
#include "codec/json/value.hpp"
#include "codec/records/describe.hpp"

namespace zt::read {

template <typename T>
using ReadResult = json::TextResult<T>;

// ---- over values

[[nodiscard]] ReadResult<bool> value_to_bool(const json::Value& v);
// Owned: the text is moved out of `v`.
[[nodiscard]] ReadResult<std::string> value_to_string(json::Value& v);
[[nodiscard]] ReadResult<std::string> value_to_string_ref(const json::Value& v);
// null gives no value; a string is taken as for `value_to_string`.
[[nodiscard]] ReadResult<std::optional<std::string>> value_to_optional_string(json::Value& v);
[[nodiscard]] ReadResult<std::optional<std::string>> value_to_optional_string_ref(const json::Value& v);
[[nodiscard]] ReadResult<std::uint8_t> value_to_u8(const json::Value& v);
[[nodiscard]] ReadResult<std::uint32_t> value_to_u32(const json::Value& v);
[[nodiscard]] ReadResult<std::uint64_t> value_to_u64(const json::Value& v);
// A count: the range of u64, named "usize" in messages.
[[nodiscard]] ReadResult<std::uint64_t> value_to_usize(const json::Value& v);
// The nearest f32; a magnitude beyond the f32 range becomes the largest finite f32 of its sign, as
// over text, so that what is read can be written and read again.
[[nodiscard]] ReadResult<float> value_to_f32(const json::Value& v);
[[nodiscard]] ReadResult<double> value_to_f64(const json::Value& v);

// A string enum over a value: a string naming the variant, or an object with exactly one member
// whose key names it and whose value is null. Gives the variant's index in `names`.
[[nodiscard]] ReadResult<std::size_t> variant_from_value(const json::Value& v,
                                                         std::span<const std::string_view> names);

template <records::DescribedEnum E>
[[nodiscard]] ReadResult<E> read_enum_value(const json::Value& v) {
  auto i = variant_from_value(v, records::DescribeEnum<E>::names);
  if (!i) return std::unexpected(std::move(i).error());
  return static_cast<E>(*i);
}

// ---- over text

// `null` gives no value; anything else must be a string ("a string").
[[nodiscard]] ReadResult<std::optional<std::string>> read_optional_string_text(json::JsonTextReader& r);

// A string enum over text: a string naming the variant, or `{"name": null}`. Any other value fails
// with "expected value": the index of a variant is never taken for its name.
[[nodiscard]] ReadResult<std::size_t> variant_from_text(json::JsonTextReader& r,
                                                        std::span<const std::string_view> names);

template <records::DescribedEnum E>
[[nodiscard]] ReadResult<E> read_enum_text(json::JsonTextReader& r) {
  auto i = variant_from_text(r, records::DescribeEnum<E>::names);
  if (!i) return std::unexpected(std::move(i).error());
  return static_cast<E>(*i);
}

}  // namespace zt::read
