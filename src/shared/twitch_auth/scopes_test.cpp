/*
 * Checks how scope lists are merged, what the sign-in asks for and when the built-in client id is
 * used, all on plain strings with no server.
 */
#include "shared/twitch_auth/scopes.hpp"

#include <gtest/gtest.h>

namespace zt::twitch_auth {
namespace {

TEST(Scopes, MergingKeepsEveryWordOnceInFirstSeenOrder) {
  struct Case {
    std::string_view first, second, merged;
  } cases[] = {
      {"a b a", "c b d c", "a b c d"},
      {"a\tb\n\n  c", "c\u3000d", "a b c d"},
      {"", "", ""},
      {"  ", "x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_scopes(c.first, c.second), c.merged) << c.first;
}

TEST(Scopes, TheSignInAsksForTheFullListThenTheBasicOnesItLacks) {
  const std::string sent = sign_in_scopes();
  EXPECT_TRUE(sent.starts_with(std::string(kFullScopes) + " "));
  EXPECT_TRUE(
      sent.ends_with(" moderator:read:vips channel:manage:polls channel:read:subscriptions bits:read"));
  // The full list has 21 words and the basic list adds 3 of its 6, the other 3 being in both: 24
  // words, so 23 spaces between them.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), ' '), 23);
}

TEST(Scopes, TheConfiguredClientIdWinsUnlessItIsBlank) {
  EXPECT_EQ(twitch_client_id("  abc \u00a0", "builtin"), "abc");
  EXPECT_EQ(twitch_client_id("", "builtin"), "builtin");
  // A tab and an em space are white space too, so nothing remains after trimming.
  EXPECT_EQ(twitch_client_id(" \t\u2003", "builtin"), "builtin");
}

}  // namespace
}  // namespace zt::twitch_auth
