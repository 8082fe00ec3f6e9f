// Fuzzes the minisign readers: the input as a public key in each of its forms, and, split at its
// first NUL, as a file and its signature text checked against a fixed key. What verifies must stop
// verifying when one byte of the file changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "shared/updates/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zt::updates;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto key = read_minisign_key(text); !key) FUZZ_REQUIRE(!key.error().empty());

  // The key the signed seed was made with (a throwaway pair made for the corpus).
  static const auto key = read_minisign_key("RWQvdUfkx3YwYnrVJLwoZETLMEpRSsTDXIicOHjXXrF71k+zNRbtd8dG");
  if (!key) return 0;
  const auto cut = text.find('\0');
  if (cut == std::string_view::npos) return 0;
  const auto verified = verify_minisign(text.substr(0, cut), text.substr(cut + 1), *key);
  if (!verified) {
    FUZZ_REQUIRE(!verified.error().empty());
    return 0;
  }
  (void)trusted_comment_version(*verified);
  std::string changed(text.substr(0, cut));
  if (changed.empty()) return 0;
  changed[0] = static_cast<char>(changed[0] ^ 1);
  FUZZ_REQUIRE(!verify_minisign(changed, text.substr(cut + 1), *key));
  return 0;
}
