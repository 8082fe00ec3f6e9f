#include "shared/config/widget_link.hpp"

#include <gtest/gtest.h>

namespace zt::config {
namespace {

TEST(WidgetLink, TakesTheTokenOutOfWhatThePageSent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc123", "abc123"},
      {"  abc123\t\n", "abc123"},
      {"\u00a0\u3000abc123\u2029", "abc123"},  // Unicode white space, not only ASCII
      {"https://www.donationalerts.com/widget/alerts?group_id=1&token=abc123", "abc123"},
      {"https://x/widget?token=abc123&group_id=1", "abc123"},
      {"https://x/widget?token=abc123#top", "abc123"},
      {"https://x/widget?token=#top", ""},
      {"token=first&token=second", "first"},
      {" https://x/?token=abc 123 ", "abc"},
      {"", ""},
      {"ab\u00a0c", "ab\u00a0c"},          // white space inside stays
      {"\xff abc \xff", "\xff abc \xff"},  // bytes that are not UTF-8 are no white space
  };
  for (auto [in, out] : cases) EXPECT_EQ(token_from_widget_link(in), out) << in;
}

}  // namespace
}  // namespace zt::config
