// A small record read over JSON text, for the tests and fuzz targets of the text reader: it is read
// the way every settings record is, by key from an object or by position from an array, and nests
// through its list of children, so it drives every step of the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json/text_reader.hpp"
#include "codec/json/text_values.hpp"
#include "core/result.hpp"

namespace zt::json::testing {

struct Sample {
  std::uint32_t count = 7;
  std::string name = "def";
  std::vector<Sample> children;

  friend bool operator==(const Sample&, const Sample&) = default;
};

// With a default, absent fields take the default's values; without one, an absent field fails.
enum class Defaults : std::uint8_t { yes, no };

inline constexpr std::string_view sample_keys[] = {"count", "name", "children"};

TextResult<Sample> read_sample_text(JsonTextReader& r, Defaults defaults = Defaults::yes);

namespace detail {

inline int sample_field(std::string_view key) {
  for (int i = 0; i < 3; ++i) {
    if (key == sample_keys[i]) return i;
  }
  return -1;
}

inline TextResult<std::vector<Sample>> read_children_text(JsonTextReader& r, Defaults defaults) {
  return read_list_text<Sample>(r, [defaults](JsonTextReader& rr) { return read_sample_text(rr, defaults); });
}

inline TextResult<Sample> sample_object(JsonTextReader& r, Defaults defaults) {
  std::optional<std::uint32_t> count;
  std::optional<std::string> name;
  std::optional<std::vector<Sample>> children;
  for (Entry e = Entry::first;; e = Entry::later) {
    auto key = ZT_TRY(r.next_key(e));
    if (!key) break;
    const int field = sample_field(*key);
    const bool filled = (field == 0 && count) || (field == 1 && name) || (field == 2 && children);
    if (filled) return std::unexpected(duplicate_field(sample_keys[field]));
    ZT_TRY(r.colon());
    switch (field) {
      case 0: count = ZT_TRY(read_u32_text(r)); break;
      case 1: name = ZT_TRY(read_string_text(r)); break;
      case 2: children = ZT_TRY(read_children_text(r, defaults)); break;
      default: ZT_TRY(r.skip_value());
    }
  }
  if (defaults == Defaults::no) {
    if (!count) return std::unexpected(missing_field("count"));
    if (!name) return std::unexpected(missing_field("name"));
    if (!children) return std::unexpected(missing_field("children"));
  }
  Sample s;  // the default, built once the walk has ended
  if (count) s.count = *count;
  if (name) s.name = std::move(*name);
  if (children) s.children = std::move(*children);
  return s;
}

inline TextResult<Sample> sample_array(JsonTextReader& r, Defaults defaults) {
  Sample s;  // the default, built before the first element
  auto ended = [&](std::size_t read) -> TextResult<Sample> {
    if (defaults == Defaults::no)
      return std::unexpected(invalid_length(read, "struct Sample with 3 elements"));
    return s;
  };
  if (!ZT_TRY(r.next_element(Entry::first))) return ended(0);
  s.count = ZT_TRY(read_u32_text(r));
  if (!ZT_TRY(r.next_element(Entry::later))) return ended(1);
  s.name = ZT_TRY(read_string_text(r));
  if (!ZT_TRY(r.next_element(Entry::later))) return ended(2);
  s.children = ZT_TRY(read_children_text(r, defaults));
  return s;
}

}  // namespace detail

inline TextResult<Sample> read_sample_text(JsonTextReader& r, Defaults defaults) {
  const RecordForm form = ZT_TRY(r.enter_record("Sample"));
  if (form == RecordForm::object) return r.close(form, detail::sample_object(r, defaults));
  return r.close(form, detail::sample_array(r, defaults));
}

// A whole document holding one Sample.
inline TextResult<Sample> sample_from_text(std::string_view text, Defaults defaults = Defaults::yes) {
  JsonTextReader r(text);
  auto s = read_sample_text(r, defaults);
  if (!s) return s;
  ZT_TRY(r.end_document());
  return s;
}

}  // namespace zt::json::testing
