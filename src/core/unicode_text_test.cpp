#include "core/unicode_text.hpp"

#include <gtest/gtest.h>

#include "core/utf8.hpp"

namespace zt {
namespace {

TEST(UnicodeText, FullLowerCase) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"JUMP Прыжок ЁЖ", "jump прыжок ёж"},
      {"ҐЄЇІ", "ґєїі"},              // Ukrainian
      {"İ", "i\xcc\x87"},            // one of the two that differ from the simple mapping
      {"ΣΟΦΟΣ ΟΔΟΣ", "σοφος οδος"},  // final sigma by its context
      {"ǅ", "ǆ"},
      {"Straße", "straße"},
      {"\xff"
       "A",
       "\xef\xbf\xbd"
       "a"},  // ill-formed bytes become U+FFFD first
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.text), c.lower) << c.text;
}

// The shortcuts must never call a text lower-case when lower-casing would change it.
TEST(UnicodeText, MayHaveUpperNeverMissesOne) {
  for (char32_t c = 1; c < 0x30000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    std::string s;
    append_utf8(s, c);
    if (!may_have_upper(s)) {
      EXPECT_EQ(to_lower_full(s), s) << std::hex << static_cast<unsigned>(c);
    }
    if (is_lower_full(s)) {
      EXPECT_EQ(to_lower_full(s), s) << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(UnicodeText, TrimAndLetters) {
  EXPECT_EQ(trim_unicode_white_space("\u3000\u00a0 jump\t\u2029"), "jump");
  EXPECT_EQ(trim_unicode_white_space("\u200b jump"), "\u200b jump");  // a zero-width space is no White_Space
  EXPECT_EQ(trim_unicode_white_space(" \u0085 "), "");
  EXPECT_TRUE(is_letter_or_digit(U'ж'));
  EXPECT_TRUE(is_letter_or_digit(U'٣'));
  EXPECT_TRUE(is_letter_or_digit(U'Ⅻ'));
  EXPECT_FALSE(is_letter_or_digit(U'\''));
  EXPECT_FALSE(is_letter_or_digit(U'_'));
  EXPECT_EQ(scalar_count("тп"), 2u);
}

// Text from outside keeps its letters and loses what could ring, steer a terminal or reorder a line.
TEST(UnicodeText, ControlCharactersAreDropped) {
  struct Case {
    std::string_view text;
    std::string_view kept;
  };
  const Case cases[] = {
      {"a\x07"
       "b\x1b[31mc\x01"
       "d",
       "ab[31mcd"},                                              // BEL, ESC, SOH
      {std::string_view("a\0b", 3), "ab"},                       // NUL
      {"one\r\ntwo\tthree", "one\ntwo\tthree"},                  // CR goes, line feed and tab stay
      {"del\x7f", "del"},                                        // DEL
      {"\u0085next\u009b2J", "next2J"},                          // C1: NEL, CSI
      {"evil \u202elive\u202c!", "evil live!"},                  // override and its end
      {"\u202a\u202b\u202d", ""},                                // embeddings, left-to-right override
      {"\u2066a\u2067b\u2068c\u2069", "abc"},                    // isolates
      {"\u200e\u200f\u061c\u200d", "\u200e\u200f\u061c\u200d"},  // marks and joiners stay
      {"Привет, 世界 🎵 \u00a0\u00e9", "Привет, 世界 🎵 \u00a0\u00e9"},
      {"\u2029\u2028\u2069x", "\u2029\u2028x"},  // neighbours of the dropped ranges stay
      {"bad\xc2", "bad\xc2"},                    // a cut-off sequence is kept as it was
      {"\xe2\x80", "\xe2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_control_characters(c.text), c.kept) << c.text;
}

}  // namespace
}  // namespace zt
