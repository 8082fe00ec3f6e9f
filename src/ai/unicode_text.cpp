/*
 * Lowercases, classifies, trims and counts UTF-8 text with ICU. Trimming and counting walk the
 * text through `next_scalar` and `previous_scalar`, which move a byte offset held by the caller
 * and turn ill-formed bytes into U+FFFD. Lowercasing repairs ill-formed text first, so the case
 * mapper gets valid UTF-8.
 */
#include "ai/unicode_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

#include "core/utf8.hpp"

namespace zt::ai {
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
  // Lowercasing can lengthen text: "İ" takes 2 bytes, its lowercase 3. Forty of them are 80 bytes,
  // so the buffer is 96 while 120 are needed; ICU reports the overflow with that length and the
  // second attempt fits.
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

std::string to_lower_full(std::string_view text) {
  if (is_valid_utf8(text)) return lower_valid(text);
  return lower_valid(utf8_lossy(text));
}

bool is_letter_or_digit(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  // Alphabetic covers more than letters, some combining vowel signs for example; the number types
  // add characters such as "²" and "½".
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_charType(cp) == U_DECIMAL_DIGIT_NUMBER ||
         u_charType(cp) == U_LETTER_NUMBER || u_charType(cp) == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t at = start;
    if (!u_isUWhiteSpace(static_cast<UChar32>(next_scalar(text, at)))) break;
    start = at;
  }
  std::size_t end = text.size();
  // Stopping at `start` keeps `previous_scalar` off offset 0, and text that is all white space
  // ends as an empty view.
  while (end > start) {
    std::size_t at = end;
    if (!u_isUWhiteSpace(static_cast<UChar32>(previous_scalar(text, at)))) break;
    end = at;
  }
  return text.substr(start, end - start);
}

// ICU's UTF-8 stepping macros cast in the C way inside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"

char32_t next_scalar(std::string_view text, std::size_t& at) {
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  // Needs `at` below the size. It moves at least one byte even over ill-formed input, which is
  // what ends the callers' loops.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t previous_scalar(std::string_view text, std::size_t& at) {
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  // Needs `at` above 0; afterwards `at` is where the returned scalar begins.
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

}  // namespace zt::ai
