/*
 * Runs the lookup on a small table embedded for the tests, and the type mapping on bare names,
 * which need no file behind them.
 */
#include "platform/shell/assets.hpp"

#include <gtest/gtest.h>

#include "embedded/shell_test_assets.hpp"

namespace zt::platform::shell {
namespace {

TEST(Assets, TableHoldsTheFilesExactly) {
  auto table = embedded::shell_test_assets();
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(find_asset(table, "a.txt"), "alpha");
  EXPECT_EQ(find_asset(table, "index.html"), "<p>page</p>\n");
  EXPECT_EQ(find_asset(table, "sub/Deep.js"), "deep");
  // An empty file is found and gives an empty view, which differs from the nullopt of a missing
  // one.
  EXPECT_EQ(find_asset(table, "empty.css"), "");
}

TEST(Assets, LooksUpByExactNameOnly) {
  auto table = embedded::shell_test_assets();
  // Near misses of real entries: a leading slash, other case, dot segments, a bare folder and a
  // trailing space.
  for (auto path :
       {"", "/a.txt", "A.txt", "./a.txt", "sub/deep.js", "sub/../a.txt", "sub", "sub/", "a.txt "}) {
    EXPECT_FALSE(find_asset(table, path)) << path;
  }
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("lib/ipc.js"), "text/javascript; charset=utf-8");
  // The upper-case extension must still match, unlike the case-sensitive file lookup.
  EXPECT_EQ(content_type_for("fonts/Onest.WOFF2"), "font/woff2");
  EXPECT_EQ(content_type_for("clip.webm"), "video/webm");
  EXPECT_EQ(content_type_for("v1.2/README"), "application/octet-stream");
}

}  // namespace
}  // namespace zt::platform::shell
