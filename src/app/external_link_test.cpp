#include "app/external_link.hpp"

#include <gtest/gtest.h>

#include "app/testing/app_fixture.hpp"

namespace zt::app {
namespace {

TEST(OpenExternalLink, OnlyTheMakersPagesOpen) {
  testing::AppFixture f;  // the English texts
  const MakerLinks links{"zav.example", "https://t.me/zav_example"};
  struct Case {
    std::string address;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"https://zav.example/stream", true},
      {"https://zav.example/", true},
      {"https://zav.example/help?tab=voice#keys", true},
      {"https://t.me/zav_example", true},
      {"http://zav.example/stream", false},
      {"https://zav.example", false},
      {"https://zav.example.evil/stream", false},
      {"https://zav.example@evil.example/", false},
      {"HTTPS://zav.example/stream", false},
      {"https://t.me/zav_example/", false},
      {"https://t.me/zav_example2", false},
      {" https://t.me/zav_example", false},
      // An allowed start with something after it that another reader would take apart.
      {"https://zav.example/a b", false},
      {"https://zav.example/a\n--new-window", false},
      {"https://zav.example/\xd1\x84", false},
      {"https://zav.example/%zz", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    auto answer = open_external_link(
        links, [&](const std::string& a) { return opened.push_back(a), true; }, c.address);
    EXPECT_EQ(answer.has_value(), c.opens) << c.address;
    if (c.opens) {
      EXPECT_EQ(opened, std::vector<std::string>{c.address});
    } else {
      EXPECT_TRUE(opened.empty()) << c.address;
      EXPECT_EQ(answer ? "" : answer.error(), "This link can't be opened") << c.address;
    }
  }
}

TEST(OpenExternalLink, NoBrowserIsItsOwnError) {
  testing::AppFixture f;
  const MakerLinks links{"zav.example", "https://t.me/zav_example"};
  auto answer = open_external_link(
      links, [](const std::string&) { return false; }, "https://zav.example/stream");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Couldn't open the browser");
}

TEST(OpenExternalLink, AnEmptyBuildSettingAllowsNothing) {
  testing::AppFixture f;
  const MakerLinks links{"", ""};
  auto opener = [](const std::string&) { return true; };
  EXPECT_FALSE(open_external_link(links, opener, "https:///x"));
  EXPECT_FALSE(open_external_link(links, opener, ""));
}

}  // namespace
}  // namespace zt::app
