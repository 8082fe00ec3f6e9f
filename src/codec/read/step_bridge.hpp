// Where the record drivers hand a step over to the Step codec, whose tag dispatch ("kind") reads
// the step from text, from an owned value and from a borrowed one.
#pragma once

#include <utility>

#include "codec/json/text_reader.hpp"
#include "codec/json/value.hpp"
#include "codec/read/kinds.hpp"
#include "codec/records/step.hpp"

#if __has_include("codec/records/step_codec.hpp")
#include "codec/records/step_codec.hpp"
#define ZT_READ_HAVE_STEP_CODEC 1
#else
#define ZT_READ_HAVE_STEP_CODEC 0
#endif

namespace zt::read::detail {

#if ZT_READ_HAVE_STEP_CODEC
inline ReadResult<records::Step> step_from_text(json::JsonTextReader& r) {
  return records::read_step_text(r);
}
inline ReadResult<records::Step> step_from_value(json::Value& v) {
  return records::read_step_value(std::move(v));
}
inline ReadResult<records::Step> step_from_value_ref(const json::Value& v) {
  return records::read_step_value_ref(v);
}
#else
// Until the Step codec is linked in, a step is refused rather than guessed at.
inline ReadResult<records::Step> step_from_text(json::JsonTextReader& r) {
  return std::unexpected(r.error_here("steps cannot be read in this build"));
}
inline ReadResult<records::Step> step_from_value(json::Value&) {
  return std::unexpected(json::JsonError("steps cannot be read in this build"));
}
inline ReadResult<records::Step> step_from_value_ref(const json::Value&) {
  return std::unexpected(json::JsonError("steps cannot be read in this build"));
}
#endif

}  // namespace zt::read::detail
