// Readers of one field's value over JSON text, and the list and map steps.
//
// Each reader skips whitespace, reads exactly one JSON value at the position and leaves the
// position just behind it. At the end of the text it fails with "EOF while parsing a value"; a value
// of another kind fails with "invalid type: <found>, expected <part>", and an integer out of the
// field's range with "invalid value: integer `N`, expected <part>", both placed behind the value
// (the found value of an array or object is named at its opening byte). `null` is accepted by none.
//
// The expected parts: "a string", "a boolean", "u8", "u32", "u64", "usize", "f32", "f64",
// "a sequence", "a map".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/json/text_reader.hpp"

namespace zt::json {

// A JSON string, escapes decoded, copied into an owned string.
[[nodiscard]] TextResult<std::string> read_string_text(JsonTextReader& r);
// `true` or `false`.
[[nodiscard]] TextResult<bool> read_bool_text(JsonTextReader& r);
// Unsigned integers up to the type's maximum; a negative integer or a larger one is an invalid
// value, any float (1.0, 1e3, -0) an invalid type.
[[nodiscard]] TextResult<std::uint8_t> read_u8_text(JsonTextReader& r);
[[nodiscard]] TextResult<std::uint32_t> read_u32_text(JsonTextReader& r);
[[nodiscard]] TextResult<std::uint64_t> read_u64_text(JsonTextReader& r);
// A count: the range of u64, named "usize" in messages.
[[nodiscard]] TextResult<std::uint64_t> read_usize_text(JsonTextReader& r);
// Any number, converted to the nearest f32. A magnitude beyond the f32 range becomes the largest
// finite f32 of its sign, so that what is read can be written and read again; beyond the f64 range
// it fails with "number out of range".
[[nodiscard]] TextResult<float> read_f32_text(JsonTextReader& r);
// Any number, converted to the nearest f64.
[[nodiscard]] TextResult<double> read_f64_text(JsonTextReader& r);
// A JSON array of strings, each read by `read_string_text`.
[[nodiscard]] TextResult<std::vector<std::string>> read_string_list_text(JsonTextReader& r);

// The list step: a JSON array, each element read by `read_element(r) -> TextResult<T>` and appended
// in order; the array takes a level of the budget. An empty array gives an empty list.
template <typename T, typename ReadElement>
[[nodiscard]] TextResult<std::vector<T>> read_list_text(JsonTextReader& r, ReadElement&& read_element) {
  if (auto entered = r.enter_sequence(); !entered) return std::unexpected(std::move(entered).error());
  auto walk = [&]() -> TextResult<std::vector<T>> {
    std::vector<T> list;
    for (Entry e = Entry::first;; e = Entry::later) {
      auto more = r.next_element(e);
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) return list;
      auto element = read_element(r);
      if (!element) return std::unexpected(std::move(element).error());
      list.push_back(std::move(*element));
    }
  };
  return r.close(RecordForm::array, walk());
}

// The map step: a JSON object; every key is taken as an owned string (nothing is matched) and its
// value read by `read_value(r) -> TextResult<mapped_type>`. A key given again replaces the earlier
// value. The object takes a level of the budget.
template <typename Map, typename ReadValue>
[[nodiscard]] TextResult<Map> read_map_text(JsonTextReader& r, ReadValue&& read_value) {
  if (auto entered = r.enter_map(); !entered) return std::unexpected(std::move(entered).error());
  auto walk = [&]() -> TextResult<Map> {
    Map map;
    for (Entry e = Entry::first;; e = Entry::later) {
      auto key = r.next_key(e);
      if (!key) return std::unexpected(std::move(key).error());
      if (!*key) return map;
      std::string owned(**key);
      if (auto c = r.colon(); !c) return std::unexpected(std::move(c).error());
      auto value = read_value(r);
      if (!value) return std::unexpected(std::move(value).error());
      map.insert_or_assign(std::move(owned), std::move(*value));
    }
  };
  return r.close(RecordForm::object, walk());
}

}  // namespace zt::json
