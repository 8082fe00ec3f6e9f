// Where the record drivers hand a step over to the Step codec, whose tag dispatch ("kind") reads
// the step from text, from an owned value and from a borrowed one.
#pragma once

#include <utility>

#include "codec/json/text_reader.hpp"
#include "codec/json/value.hpp"
#include "codec/read/kinds.hpp"
#include "codec/records/step.hpp"
#include "codec/records/step_read.hpp"

namespace zt::read::detail {

inline ReadResult<records::Step> step_from_text(json::JsonTextReader& r) {
  return records::read_step_text(r);
}
inline ReadResult<records::Step> step_from_value(json::Value& v) {
  return records::read_step_value(std::move(v));
}
inline ReadResult<records::Step> step_from_value_ref(const json::Value& v) {
  return records::read_step_value_ref(v);
}

}  // namespace zt::read::detail
