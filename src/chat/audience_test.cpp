/*
 * Checks the author rules against a fake clock, a scripted Twitch answer and a real settings store
 * in a temporary folder. Each test sets the answer, calls the rule check through the fixture and
 * then looks at the result, the number of requests, the cache or the stored tokens. Time moves
 * only when a test advances the clock, which makes the 600 s limit exact.
 */
#include "chat/audience.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {
namespace {

using namespace std::chrono_literals;

// `settings_` is the snapshot a check is given and `store_` holds the live settings; both start
// with the same tokens, since a renewal is saved only while their refresh tokens agree.
// `services_` refers to the clock, the cache and the store, so it is declared after them.
class AudienceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    settings_.twitch_auth = records::Auth{.access = "a1", .refresh = "r1", .broadcaster_id = "b"};
    store_.change([&](records::Config& c) { c.twitch_auth = settings_.twitch_auth; }).reset();
  }
  std::expected<bool, std::string> allows(const records::Who& rule, const ChatMessage& message) {
    return who_allows(services_, settings_, rule, message);
  }

  platform::fake::FakeClock clock_;
  platform::fake::TempDir dir_;
  platform::fake::FakeSealer sealer_;
  config::SettingsStore store_{records::Config{}, dir_.path(), sealer_};
  records::Config settings_;
  FollowerCache cache_;
  int requests_ = 0;
  // An empty list, which means "does not follow", unless a test sets something else.
  std::expected<json::Value, std::string> answer_ = json::Value(json::Object{{"data", json::Array{}}});
  // Runs inside the request, where a test can renew the tokens or change the store while the
  // look-up is under way.
  std::function<void(records::Auth&)> during_request_;
  AudienceServices services_{
      clock_, cache_,
      [this](records::Auth& auth, const std::string& path) -> std::expected<json::Value, std::string> {
        ++requests_;
        // Every look-up in these tests is for viewer u1 on channel b, so one fixed path fits them
        // all.
        EXPECT_EQ(path, "channels/followers?broadcaster_id=b&user_id=u1");
        if (during_request_) during_request_(auth);
        return answer_;
      },
      [](std::string_view date) -> std::optional<std::int64_t> {
        // The one date that can be read, 10 days ago; any other text gives no days.
        if (date == "2024-01-31T10:00:00Z") return 10;
        return std::nullopt;
      },
      store_};
};

// The follow state is left unset in the table's messages, so a rule that got as far as the look-up
// would send a request.
TEST_F(AudienceTest, TheStepsInTheirOrder) {
  settings_.streaks["u1"] = records::Streak{"v", 3, 0};
  const ChatMessage viewer{.user_id = "u1", .login = "viewer"};
  ChatMessage moderator = viewer;
  moderator.moderator = true;
  ChatMessage broadcaster = viewer;
  broadcaster.broadcaster = true;
  ChatMessage subscriber = viewer;
  subscriber.subscriber = true;
  subscriber.sub_months = 5;
  struct Case {
    std::string name;
    records::Who rule;
    ChatMessage message;
    bool allowed;
  };
  const Case cases[] = {
      {"the broadcaster passes a closed rule", {}, broadcaster, true},
      {"a closed rule refuses without asking", {}, viewer, false},
      {"everyone", {.everyone = true}, viewer, true},
      {"users by ASCII case", {.users = {"VIEWER"}}, viewer, true},
      {"a moderator while Twitch is away", {.moderators = true, .followers = true}, moderator, true},
      {"subscribers of 0 months", {.subscribers = true}, subscriber, true},
      {"5 months under 6", {.subscribers = true, .min_sub_months = 6}, subscriber, false},
      {"a streak of 3 for 3", {.min_streak = 3}, viewer, true},
      {"a streak of 3 under 4", {.min_streak = 4}, viewer, false},
  };
  // With a failing answer, a look-up made by mistake would show up as an error in place of true or
  // false.
  answer_ = std::unexpected(std::string("Twitch is away"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allows(c.rule, c.message), c.allowed);
  }
  EXPECT_EQ(requests_, 0);

  ChatMessage follower = viewer;
  // A follow state carried by the message settles the rule without a request: 0 days meet a
  // minimum of 0 but not of 1.
  follower.follow = Following{0};
  EXPECT_EQ(allows({.followers = true}, follower), true);
  EXPECT_EQ(allows({.followers = true, .min_follow_days = 1}, follower), false);
  follower.follow = NotFollowing{};
  EXPECT_EQ(allows({.followers = true}, follower), false);
  EXPECT_EQ(requests_, 0);
}

TEST_F(AudienceTest, UnknownAsksTwitchOnceIn600s) {
  const ChatMessage viewer{.user_id = "u1", .login = "viewer"};
  answer_ =
      json::Value(json::Object{{"data", json::Array{json::Object{{"followed_at", "2024-01-31T10:00:00Z"}}}}});
  EXPECT_EQ(allows({.followers = true, .min_follow_days = 10}, viewer), true);
  // At 599 s the cached 10 days still count, and they are compared with the new minimum of 11, so
  // the refusal costs no second request.
  clock_.advance(599s);
  EXPECT_EQ(allows({.followers = true, .min_follow_days = 11}, viewer), false);
  EXPECT_EQ(requests_, 1);
  // Now 601 s after the answer, past the limit, so the next check asks again.
  clock_.advance(2s);
  answer_ = json::Value(json::Object{{"data", json::Array{}}});
  EXPECT_EQ(allows({.followers = true}, viewer), false);  // now not following, and cached as such
  EXPECT_EQ(allows({.followers = true}, viewer), false);
  EXPECT_EQ(requests_, 2);

  // A failure gives its text and keeps the stale entry.
  clock_.advance(601s);
  answer_ = std::unexpected(std::string("Twitch is away"));
  auto failed = allows({.followers = true}, viewer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Twitch is away");
  EXPECT_TRUE(cache_.entries.contains("u1"));
  // An answer without a follower list is a failure too; an unreadable date is "not following".
  for (const json::Value& odd : {json::Value("not json"), json::Value(json::Object{{"data", 5}})}) {
    answer_ = odd;
    clock_.advance(601s);
    auto unreadable = allows({.followers = true}, viewer);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), i18n::tr("twitch.bad_answer", {{"error", "no \"data\" list"}}));
  }
  // The list has an entry, so this is no failure; the date gives no days and the viewer counts as
  // not following.
  answer_ = json::Value(json::Object{{"data", json::Array{json::Object{{"followed_at", "?"}}}}});
  EXPECT_EQ(allows({.followers = true}, viewer), false);

  // The empty access token ends the check before the cache or Twitch is consulted.
  settings_.twitch_auth.access = "";
  clock_.advance(601s);
  auto signed_out = allows({.followers = true}, viewer);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), i18n::tr("voice.need_twitch"));
}

// The old entries are exactly 600 s old, which already counts as stale. With 2002 entries the
// look-up for u1 sweeps 2001 of them, leaving "fresh" and the new u1.
TEST_F(AudienceTest, OnlyStaleEntriesGoAbove2000) {
  for (int i = 0; i < 2001; ++i) cache_.entries["old" + std::to_string(i)] = {std::nullopt, clock_.now()};
  clock_.advance(600s);
  cache_.entries["fresh"] = {std::nullopt, clock_.now()};
  const ChatMessage viewer{.user_id = "u1", .login = "viewer"};
  (void)allows({.followers = true}, viewer);
  EXPECT_EQ(cache_.entries.size(), 2u);
  EXPECT_TRUE(cache_.entries.contains("fresh"));
}

TEST_F(AudienceTest, RenewedTokensAreKeptUnlessASignOutCameMeanwhile) {
  const ChatMessage viewer{.user_id = "u1", .login = "viewer"};
  // The store still holds r1, the refresh token the look-up started from, so the renewed pair may
  // replace it.
  during_request_ = [](records::Auth& auth) {
    auth.access = "a2";
    auth.refresh = "r2";
  };
  (void)allows({.followers = true}, viewer);
  EXPECT_EQ(store_.read([](const records::Config& c) { return c.twitch_auth.access; }), "a2");

  // A sign-out while the look-up ran: the old sign-in does not come back.
  clock_.advance(601s);
  // The next check must start from the renewed a2 and r2, as the store now does.
  settings_.twitch_auth = store_.read([](const records::Config& c) { return c.twitch_auth; });
  during_request_ = [this](records::Auth& auth) {
    // This empties the live refresh token, which then differs from the r2 the look-up started
    // with, so a3 is not stored.
    store_.change([](records::Config& c) { c.twitch_auth = {}; }).reset();
    auth.access = "a3";
    auth.refresh = "r3";
  };
  (void)allows({.followers = true}, viewer);
  EXPECT_EQ(store_.read([](const records::Config& c) { return c.twitch_auth.access; }), "");
}

}  // namespace
}  // namespace zt::chat
