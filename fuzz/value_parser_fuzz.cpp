// Fuzzes the value parser: whatever it accepts, the writers write back and it reads back equal,
// in both forms; refusing duplicate keys never changes a document that has none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"

namespace {

// A broken property is a crash, with the property named, so the fuzzer keeps the input.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}
#define REQUIRE(condition) require(condition, #condition)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using zt::json::DuplicateKeys;

  auto value = zt::json::parse_json(text);
  auto strict = zt::json::parse_json(text, DuplicateKeys::refuse);
  if (!value) {
    REQUIRE(value.error().is_placed() && value.error().column <= size);
    REQUIRE(!strict);
    return 0;
  }
  if (strict) REQUIRE(*strict == *value);

  const std::string compact = zt::json::json_value_to_string(*value);
  auto again = zt::json::parse_json(compact, DuplicateKeys::refuse);
  REQUIRE(again && *again == *value);
  REQUIRE(zt::json::json_value_to_string(*again) == compact);

  const std::string pretty = zt::json::json_value_to_pretty_string(*value);
  auto pretty_again = zt::json::parse_json(pretty, DuplicateKeys::refuse);
  REQUIRE(pretty_again && *pretty_again == *value);
  return 0;
}
