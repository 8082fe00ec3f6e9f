// Fuzzes the text reader: a record read by key and by position with its list of nested records,
// every field value reader, and the skip of foreign values, checked against the value parser.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "codec/json/parse.hpp"
#include "codec/json/sample_record_for_tests.hpp"
#include "codec/json/text_reader.hpp"
#include "codec/json/text_values.hpp"

namespace {

using zt::json::JsonError;
using zt::json::JsonTextReader;

// A broken property is a crash, with the property named, so the fuzzer keeps the input.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}
#define REQUIRE(condition) require(condition, #condition)

// Every error that leaves a text reader is placed, inside the text.
void check_placed(const JsonError& e, std::string_view text) {
  REQUIRE(e.is_placed());
  REQUIRE(e.line >= 1 && e.column <= text.size());
  REQUIRE(!e.message.empty());
}

template <typename Reader>
void read_whole(std::string_view text, Reader reader) {
  JsonTextReader r(text);
  auto v = reader(r);
  if (!v) {
    check_placed(v.error(), text);
    return;
  }
  REQUIRE(r.position() <= text.size());
  if (auto end = r.end_document(); !end) check_placed(end.error(), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using zt::json::testing::Defaults;

  for (Defaults defaults : {Defaults::yes, Defaults::no}) {
    JsonTextReader r(text);
    auto sample = zt::json::testing::read_sample_text(r, defaults);
    // Levels are given back whether the record was read or not.
    REQUIRE(r.budget() == JsonTextReader::initial_budget);
    if (!sample) check_placed(sample.error(), text);
  }
  read_whole(text, zt::json::read_string_text);
  read_whole(text, zt::json::read_bool_text);
  read_whole(text, zt::json::read_u8_text);
  read_whole(text, zt::json::read_u32_text);
  read_whole(text, zt::json::read_u64_text);
  read_whole(text, zt::json::read_usize_text);
  read_whole(text, zt::json::read_f32_text);
  read_whole(text, zt::json::read_f64_text);
  read_whole(text, zt::json::read_string_list_text);

  // The skip follows the same grammar with fewer checks and no depth limit: whatever the parser
  // takes, the skip takes too, and it stops at the same byte.
  JsonTextReader skipper(text);
  auto skipped = skipper.skip_value();
  if (!skipped) check_placed(skipped.error(), text);
  JsonTextReader parser(text);
  auto parsed = zt::json::read_value_text(parser);
  if (parsed) {
    REQUIRE(skipped.has_value());
    REQUIRE(skipper.position() == parser.position());
  }
  return 0;
}
