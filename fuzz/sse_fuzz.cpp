// Fuzzes the relay's event-stream reader: the same bytes fed whole and in pieces of every size the
// input's first byte picks must give the same events, each within the data limit and with an id
// that holds no control character.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/hub.hpp"
#include "fuzz_check.hpp"

namespace {

using zt::chat::SseItem;
using zt::chat::SseReader;

bool feed_in_pieces(std::string_view bytes, std::size_t piece, std::vector<SseItem>& items) {
  SseReader reader;
  while (!bytes.empty()) {
    const std::size_t n = bytes.size() < piece ? bytes.size() : piece;
    if (!reader.feed(bytes.substr(0, n), items)) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<SseItem> whole;
  SseReader reader;
  const bool whole_ok = reader.feed(bytes, whole);
  std::vector<SseItem> pieces;
  const bool pieces_ok = feed_in_pieces(bytes, piece, pieces);
  FUZZ_REQUIRE(whole_ok == pieces_ok);
  if (whole_ok) FUZZ_REQUIRE(whole == pieces);
  for (const SseItem& item : whole) {
    const auto* event = std::get_if<zt::chat::SseEvent>(&item);
    if (event == nullptr) continue;
    FUZZ_REQUIRE(event->data.size() <= zt::chat::kMostEventData);
    for (unsigned char c : event->id) FUZZ_REQUIRE(c >= 0x20 && c != 0x7f);
  }
  return 0;
}
