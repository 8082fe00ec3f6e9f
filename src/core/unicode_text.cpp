#include "core/unicode_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

#include "core/utf8.hpp"

namespace zt {
namespace {

struct CaseMapClose {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale's mapping: a donor's language is unknown, and the Turkish or Lithuanian special
// cases would surprise everybody else.
std::string lower_valid(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace

// Outside U+0130 and the Greek capital sigma (whose lower case depends on its neighbours), the
// root locale's full lower-case mapping is the simple one, code point by code point, which is far
// cheaper than a case map over the whole string.
std::string lower_simple_or_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out += byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte);
      ++at;
      continue;
    }
    const char32_t c = next_scalar(text, at);
    if (c == 0x130 || c == 0x3A3) return lower_valid(text);
    append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  return out;
}

std::string to_lower_full(std::string_view text) {
  if (is_valid_utf8(text)) return lower_simple_or_full(text);
  return lower_simple_or_full(utf8_lossy(text));
}

bool may_have_upper(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b >= 'A' && b <= 'Z') return true;
      continue;
    }
    // Basic Cyrillic lower case: U+0430 to U+045F, bytes D0 B0..BF and D1 80..9F.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((b == 0xD0 && next >= 0xB0 && next <= 0xBF) || (b == 0xD1 && next >= 0x80 && next <= 0x9F)) {
      ++i;
      continue;
    }
    return true;  // anything else is for the full check
  }
  return false;
}

bool is_lower_full(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte >= 'A' && byte <= 'Z') return false;
      ++at;
      continue;
    }
    const char32_t c = next_scalar(text, at);
    if (c == 0xFFFD || c == 0x130 || c == 0x3A3) return false;
    if (static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))) != c) return false;
  }
  return true;
}

bool is_letter_or_digit(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_charType(cp) == U_DECIMAL_DIGIT_NUMBER ||
         u_charType(cp) == U_LETTER_NUMBER || u_charType(cp) == U_OTHER_NUMBER;
}

// ICU's UTF-8 stepping macros cast in the C way inside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"

char32_t next_scalar(std::string_view text, std::size_t& at) {
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t previous_scalar(std::string_view text, std::size_t& at) {
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

#pragma GCC diagnostic pop

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) (void)next_scalar(text, at);
  return n;
}

namespace {

// The length of the dropped character that starts at `at`, or 0 when the byte there is kept. Works
// on the bytes: every character dropped is one to three bytes whose lead byte no other sequence
// shares in that place.
std::size_t control_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(at);
  if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return 1;
  if (b == 0xC2 && at + 1 < text.size() && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return 2;
  if (b == 0xE2 && at + 2 < text.size()) {
    const unsigned char b1 = byte(at + 1);
    const unsigned char b2 = byte(at + 2);
    if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return 3;  // U+202A..U+202E
    if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;  // U+2066..U+2069
  }
  return 0;
}

}  // namespace

std::string without_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept_from = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = control_length(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    out.append(text.substr(kept_from, at - kept_from));
    at += length;
    kept_from = at;
  }
  out.append(text.substr(kept_from));
  return out;
}

}  // namespace zt
