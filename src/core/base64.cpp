/*
 * Converts bytes to padded base64 and back, using a reverse table derived at compile time from the
 * encoder's alphabet. Decoding accepts only the exact text that encoding would produce and returns
 * nullopt otherwise.
 */
#include "core/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zt {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_sextets() {
  std::array<std::int8_t, 256> table{};
  // -1 marks bytes outside the alphabet, since 0 is the valid sextet of 'A'.
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr std::array<std::int8_t, 256> kSextets = make_sextets();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Shifting even for missing bytes keeps the data at the top of the 24 bits.
      group <<= 8;
      if (k < count) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    // `count` bytes fill count + 1 sextets; the rest of the four is padding.
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::size_t padding = 0;
    // Only the last group may be padded.
    if (i + 4 == text.size() && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      group <<= 6;
      if (k >= 4 - padding) continue;
      const std::int8_t sextet = kSextets[static_cast<unsigned char>(text[i + k])];
      if (sextet < 0) return std::nullopt;  // a '=' anywhere but the padding lands here too
      group |= static_cast<std::uint32_t>(sextet);
    }
    const std::uint32_t left_over = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
    // Bits beyond the last byte must be zero: "QQ==" gives 0x410000 and decodes to "A", while
    // "QR==" gives 0x411000 and is refused.
    if ((group & left_over) != 0) return std::nullopt;
    for (std::size_t k = 0; k < 3 - padding; ++k) out += static_cast<char>((group >> (16 - 8 * k)) & 0xFF);
  }
  return out;
}

}  // namespace zt
