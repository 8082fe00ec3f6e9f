/*
 * Checks parse_request_link() against a table of texts and expected results, covering link
 * trimming, host matching, keywords and blanks, then measures separately that a long title is cut
 * by characters.
 */
#include "music/links.hpp"

#include <gtest/gtest.h>

namespace zt::music {
namespace {

TEST(SongLinks, Table) {
  // Fifty letters over the title limit, so the row that uses it expects exactly 150 back.
  const std::string title200(200, 'x');
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"play (youtu.be/x).", "youtu.be/x"},
      {"Here: https://www.YouTube.com/watch?v=AbC!!", "https://www.YouTube.com/watch?v=AbC"},
      {"youtu.be/dQw4w9WgXcQ", "youtu.be/dQw4w9WgXcQ"},
      {"m.youtube.com/watch?v=x", "m.youtube.com/watch?v=x"},
      {"https://https://youtu.be/x", "https://https://youtu.be/x"},
      {"http://music.youtube.com/watch?v=1", "http://music.youtube.com/watch?v=1"},
      {"«youtu.be/x»", std::nullopt},  // only the listed marks are trimmed
      {"youtube.com", std::nullopt},   // no path
      {"notyoutube.com/x", std::nullopt},
      {"https://vimeo.com/1 трек: Title", std::nullopt},  // a keyword counts only at the start
      {"трек: Title https://vimeo.com/1", "Title https://vimeo.com/1"},
      {"ПЕСНЯ: " + title200, std::string(150, 'x')},
      {"!sr x", std::nullopt},
      {"!SR  Some title", "Some title"},
      {"!song:: Title", "Title"},
      {"song Title", std::nullopt},  // no colon
      {"hello song: Title", std::nullopt},
      {"song: Title youtu.be/abc", "youtu.be/abc"},  // a link anywhere wins
      {"  Пісня   Ой у лузі  ", "Ой у лузі"},
      {"Трек Вы", "Вы"},
      {"замовлення: ab", "ab"},
      {"замовлення: я", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xE2\x80\x83youtu.be/a\xE2\x80\x83", "youtu.be/a"},  // split at Unicode blanks
  };
  // The text is printed on a mismatch because the rows share this one check; EXPECT_EQ lets the
  // remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(parse_request_link(c.text), c.expected) << c.text;
}

TEST(SongLinks, TitleIsCutByScalarsNotBytes) {
  std::string long_title;
  for (int i = 0; i < 160; ++i) long_title += "ж";
  auto got = parse_request_link("песня: " + long_title);
  ASSERT_TRUE(got);
  // Each "ж" takes two bytes in UTF-8, so 150 of the 160 letters make 300 bytes; a cut at 150
  // bytes would keep only 75 letters.
  EXPECT_EQ(got->size(), 150U * 2);
}

}  // namespace
}  // namespace zt::music
