// Fuzzes the KeyValues reader (Steam's .vdf and the games' .cfg files): tokens, the tree, a look-up
// in it, and its copy and tear-down, which must not recurse however deep the blocks nest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "shared/steam/key_values.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace zt::steam;

  const auto tokens = key_value_tokens(text);
  zt::steam::KvTokenCursor cursor(text);
  std::size_t counted = 0;
  while (cursor.next()) ++counted;
  FUZZ_REQUIRE(counted == tokens.size());

  KvBlock root = tokenize_key_values(text);
  for (const KvEntry& entry : root) {
    if (const KvBlock* inner = entry.value.block()) (void)find_entry_ascii_nocase(*inner, "AppState");
  }
  (void)find_entry_ascii_nocase(root, "libraryfolders");
  const KvBlock copy = root;
  FUZZ_REQUIRE(copy == root);
  return 0;
}
