// Reading a step: find its kind by the "kind" member (or, for a step given as an array, by its first
// element), hold every other member as a generic JSON value in the order it came, then let the
// kind's field reader take its fields from what was held.
//
// The three readers accept the same input and give the same step or the same message; from text
// they add positions where the text reader stands at the failure, except for the kind's field
// errors, which leave unplaced for the enclosing reader to place (after the step's object). A
// parsed object holds each member once, so only text can bring "duplicate field `kind`".
#pragma once

#include <optional>
#include <string_view>

#include "codec/json/error.hpp"
#include "codec/json/text_reader.hpp"
#include "codec/json/value.hpp"
#include "codec/records/step.hpp"

namespace zt::records {

// JSON text at a value; the position is left just behind the step.
[[nodiscard]] json::TextResult<Step> read_step_text(json::JsonTextReader& r);
// An owned value: strings are moved out of it.
[[nodiscard]] json::TextResult<Step> read_step_value(json::Value&& v);
// A borrowed value: left as it was.
[[nodiscard]] json::TextResult<Step> read_step_value_ref(const json::Value& v);

// The kind index of a tag (exact, case-sensitive), or none.
[[nodiscard]] std::optional<std::size_t> step_kind_visitor(std::string_view tag);

}  // namespace zt::records
