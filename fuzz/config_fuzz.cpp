// Fuzzes the settings readers: config.json read from arbitrary bytes, and, when the bytes are a JSON
// document, the same document read as a value tree by the owned and the borrowed readers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "codec/json/parse.hpp"
#include "codec/read/readers.hpp"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}
#define REQUIRE(condition) require(condition, #condition)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto from_text = zt::read::config_from_text(text);
  if (!from_text) {
    // Every text error is placed inside the text.
    REQUIRE(from_text.error().is_placed());
    REQUIRE(from_text.error().column <= text.size());
  }

  auto tree = zt::json::parse_json(text);
  if (!tree) return 0;
  const zt::json::Value before = *tree;
  auto borrowed = zt::read::read_config_value_ref(*tree);
  REQUIRE(*tree == before);  // the borrowed reader changes nothing
  auto owned = zt::read::read_config_value(std::move(*tree));
  // Both flavours give the same record or the same message, never placed.
  REQUIRE(owned.has_value() == borrowed.has_value());
  if (owned) {
    REQUIRE(*owned == *borrowed);
  } else {
    REQUIRE(!owned.error().is_placed());
    REQUIRE(owned.error() == borrowed.error());
  }
  // The text reader is the stricter one (repeated keys, long arrays, enum forms): what it accepts
  // a value tree of the same document accepts too.
  if (from_text) REQUIRE(owned.has_value());
  return 0;
}
