// The JSON value parser: text to a `Value` tree, the one parser of the whole program.
//
// It reads with `JsonTextReader`, so its grammar, number classes ("-0" is a float, 2^64 is a float),
// messages and error places are those of the text readers. Arrays and objects share the reader's
// nesting budget: 127 levels pass and the 128th fails with "recursion limit exceeded", so deep input
// never exhausts the stack. Whitespace after the document is fine; anything else after it fails
// with "trailing characters". A byte order mark is not skipped (callers that allow one remove it).
#pragma once

#include <cstdint>
#include <string_view>

#include "codec/json/error.hpp"
#include "codec/json/text_reader.hpp"
#include "codec/json/value.hpp"

namespace zt::json {

// A key given twice in one object: the last value is kept, or the object is refused with
// "duplicate key `k`" (placed behind the object's closing step).
enum class DuplicateKeys : std::uint8_t { keep_last, refuse };

// "duplicate key `k`".
[[nodiscard]] JsonError duplicate_key(std::string_view key);

// One value at the reader's position, left just behind it.
[[nodiscard]] TextResult<Value> read_value_text(JsonTextReader& r,
                                                DuplicateKeys duplicates = DuplicateKeys::keep_last);

// A whole document. The text must be valid UTF-8.
[[nodiscard]] TextResult<Value> parse_json(std::string_view text,
                                           DuplicateKeys duplicates = DuplicateKeys::keep_last);

}  // namespace zt::json
