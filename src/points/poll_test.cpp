/*
 * Checks the poll from the inside out: first the route and due decisions as plain calls, then
 * whole polls and single ticks against a fake Twitch server with a clock the tests move by hand,
 * and last the real thread. Most tests judge a poll by two traces, the names on the queued jobs
 * and the list requests the server recorded. The fixture is configured before `start`, and later
 * changes to it act on the next tick.
 */
#include "points/poll.hpp"

#include <gtest/gtest.h>

#include "codec/json/parse.hpp"
#include "points/testing/points_fixture.hpp"

namespace zt::points {
namespace {

using namespace std::chrono_literals;
using testing::points_action;
using testing::PointsFixture;

// The fake clock's wall time, 2023-11-14T22:13:20Z, and times around it.
constexpr std::int64_t kNow = platform::fake::FakeClock::kDefaultUnixMs / 1000;

// Formatted in UTC to match the closing Z. The fixed fraction makes the parser meet sub-second
// digits, while the tests' limits count whole seconds.
std::string rfc3339(std::int64_t unix_seconds) {
  const std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(text) + ".123456Z";
}

// The last argument is raw JSON with its own leading comma, so "" leaves a valid object without
// the time. The name doubles as the id, which keeps the entries distinct to the intake.
std::string listed(std::string_view who, std::string_view redeemed_at_member) {
  return R"({"broadcaster_id":"42","id":")" + std::string(who) + R"(","user_name":")" + std::string(who) +
         R"(","reward":{"id":"r1","title":"Jump","cost":1})" + std::string(redeemed_at_member) + "}";
}
std::string at(std::int64_t unix_seconds) {
  return R"(,"redeemed_at":")" + rfc3339(unix_seconds) + "\"";
}

TEST(PollDueTest, WhenATickPolls) {
  const platform::MonotonicTime t0{};
  struct Step {
    std::string route;
    bool requested;
    std::chrono::milliseconds at;
    bool polls;
  };
  // Each row is one tick after the previous one; a polling tick sets last_poll to its time.
  const std::vector<Step> steps = {
      {"none", false, 0ms, true},      // the first tick
      {"none", false, 9500ms, false},  //
      {"none", false, 10000ms, true},  // 10 s after the last poll
      {"ws", false, 10500ms, true},    // the route changed
      {"ws", false, 11000ms, false},   //
      {"ws", false, 60000ms, false},   // EventSub online: never on time alone
      {"ws", true, 60500ms, true},     // on request
      {"hub", false, 61000ms, true},   // changed again
      {"hub", false, 70500ms, false},  //
      {"hub", false, 71000ms, true},   // the relay's route polls every 10 s too
      {"hub", true, 71500ms, true},    //
  };
  // One state runs through all rows, so their order matters. At 70500 ms the last poll was at
  // 61000, 9.5 s before, and nothing is due; at 71000 the 10 s are full.
  PollTickState tick;
  for (const Step& step : steps) {
    const bool polls = poll_due(tick, step.route, step.requested, t0 + step.at);
    EXPECT_EQ(polls, step.polls) << step.route << " at " << step.at.count();
    if (polls) tick.last_poll = t0 + step.at;
  }
  EXPECT_EQ(poll_route(std::nullopt, "online"), "ws");
  EXPECT_EQ(poll_route(std::nullopt, "retry"), "none");
  // The label decides even though EventSub is online.
  EXPECT_EQ(poll_route(std::string("hub"), "online"), "hub");
}

struct PollTest : ::testing::Test {
  PollTest() : f(true) {
    // Ten minutes back, well beyond the 180 s window, so that the window alone decides unless a
    // test moves the start closer.
    f.intake.start_time = static_cast<std::uint64_t>(kNow - 600);
    f.change([](records::Config& c) {
      // The space in "r 2" is there to show that ids are encoded in the query.
      c.ai.custom = {points_action("a", "r1"), points_action("b", "r 2"), points_action("c", "r3")};
    });
  }
  // The viewers' names in queue order, which shows both which redemptions were acted on and in
  // what sequence.
  std::vector<std::string> handled() {
    std::vector<std::string> out;
    for (const auto& job : f.queued) out.push_back(job.who);
    return out;
  }
  std::vector<fakes::RecordedRequest> lists() {
    return f.twitch.server().requests_to("GET", "/helix/channel_points/custom_rewards/redemptions");
  }
  PointsFixture f;
};

TEST_F(PollTest, TakesTheRecentRedemptionsOfEveryRewardInUse) {
  f.change([](records::Config& c) {
    c.music.enabled = true;
    c.music.points.on = true;
    c.music.points.reward_id = "m1";
  });
  // The ages are 180 s (taken), 181 s (dropped) and -5 s (taken). A missing, numeric or unreadable
  // time skips just that entry.
  f.twitch.set_redemptions("r1", R"({"data":[)" + listed("edge", at(kNow - 180)) + "," +
                                     listed("old", at(kNow - 181)) + "," + listed("ahead", at(kNow + 5)) +
                                     "," + listed("no-time", "") + "," +
                                     listed("bad-time", R"(,"redeemed_at":17)") + "," +
                                     listed("garbled", R"(,"redeemed_at":"yesterday")") + "]}");
  // An answer without a "data" array ends this reward's pages but not the poll: the rewards after
  // it are still asked.
  f.twitch.set_redemptions("r 2", R"({"total":0})");
  ASSERT_TRUE(poll_redemptions(f.start()));
  EXPECT_EQ(handled(), (std::vector<std::string>{"edge", "ahead"}));
  const auto asked = lists();
  // One request for each of the three actions' rewards and one for the music reward; no answer led
  // to a second page.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].query, "broadcaster_id=42&reward_id=r1&status=UNFULFILLED&sort=NEWEST&first=50");
  EXPECT_EQ(asked[1].query, "broadcaster_id=42&reward_id=r%202&status=UNFULFILLED&sort=NEWEST&first=50");
  EXPECT_NE(asked[3].query.find("reward_id=m1&"), std::string::npos);
}

TEST(PollPagesTest, MoreThanAPageIsFoundThroughTheCursor) {
  struct Case {
    const char* name;
    std::size_t outstanding;
    // Where the first redemption older than the window stands, if any (newest first).
    std::optional<std::size_t> old_from;
    std::size_t handled;
    std::size_t pages;
  };
  // At 50 a page, 110 makes 50 + 50 + 10. Of 520, ten pages bring 500 and 20 stay unread. With the
  // old ones starting at index 49, the first page's last entry is too old, so 49 are handled and
  // page two is never asked for.
  const std::vector<Case> cases{
      {"110 outstanding: three pages", 110, std::nullopt, 110, 3},
      {"ten pages at most", 520, std::nullopt, 500, 10},
      {"no page past one older than the window", 120, 49, 49, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointsFixture f(true);
    f.intake.start_time = static_cast<std::uint64_t>(kNow - 600);
    f.change([](records::Config& config) { config.ai.custom = {points_action("a", "r1")}; });
    std::vector<std::string> list;
    for (std::size_t i = 0; i < c.outstanding; ++i) {
      // Ages grow by 1 s every ten entries, reaching 51 s at index 519, so the window cuts nothing
      // by accident. The old ones, at 200 s, are past the window yet later than the start, 600 s
      // back.
      const std::int64_t age = c.old_from && i >= *c.old_from ? 200 : static_cast<std::int64_t>(i / 10);
      list.push_back(listed("v" + std::to_string(i), at(kNow - age)));
    }
    f.twitch.set_redemption_list("r1", std::move(list));
    ASSERT_TRUE(poll_redemptions(f.start()));
    EXPECT_EQ(f.queued.size(), c.handled);
    const auto asked =
        f.twitch.server().requests_to("GET", "/helix/channel_points/custom_rewards/redemptions");
    ASSERT_EQ(asked.size(), c.pages);
    const std::string first = "broadcaster_id=42&reward_id=r1&status=UNFULFILLED&sort=NEWEST&first=50";
    EXPECT_EQ(asked[0].query, first);
    if (c.pages > 1) {
      EXPECT_EQ(asked[1].query, first + "&after=c50");
    }
  }
}

TEST_F(PollTest, ARedemptionFromBeforeTheStartIsNeverTaken) {
  // Both redemptions lie well within the 180 s window, so the start alone decides: 11 s ago is
  // before it, and 10 s ago equals it and is still taken.
  f.intake.start_time = static_cast<std::uint64_t>(kNow - 10);
  f.twitch.set_redemptions(
      "r1", R"({"data":[)" + listed("before", at(kNow - 11)) + "," + listed("after", at(kNow - 10)) + "]}");
  ASSERT_TRUE(poll_redemptions(f.start()));
  EXPECT_EQ(handled(), (std::vector<std::string>{"after"}));
}

TEST_F(PollTest, AFailureEndsThePollAndIsLoggedOnceUntilAPollSucceeds) {
  f.twitch.server().answer("GET", "/helix/channel_points/custom_rewards/redemptions", 500,
                           R"({"status":500,"message":"queue down"})");
  PointsApp& app = f.start();
  PollTickState tick;
  // Each 10 s step makes the next tick due by time, so three ticks make three failing polls with
  // the same text.
  for (int i = 0; i < 3; ++i) {
    points_poll_tick(app, tick);
    f.fake_clock.advance(10s);
  }
  EXPECT_EQ(lists().size(), 3u);  // one request per poll: the second and third rewards wait
  ASSERT_EQ(f.log_texts().size(), 1u);
  EXPECT_TRUE(f.log_texts()[0].starts_with("error: Twitch reward queue: ")) << f.log_texts()[0];

  // A poll that succeeds clears the remembered error, so the same failure afterwards is logged a
  // second time.
  f.twitch.serve_channel_points();
  points_poll_tick(app, tick);
  f.fake_clock.advance(10s);
  f.twitch.server().answer("GET", "/helix/channel_points/custom_rewards/redemptions", 500,
                           R"({"status":500,"message":"queue down"})");
  points_poll_tick(app, tick);
  EXPECT_EQ(f.log_texts().size(), 2u);
}

TEST_F(PollTest, ATickDoesNothingUnlessRedemptionsAreWantedWithASignIn) {
  PointsApp& app = f.start();
  PollTickState tick;
  // First half: signed in, but with no action taking points the tick ends at the settings check.
  f.change([](records::Config& c) {
    for (auto& a : c.ai.custom) a.points_on = false;
  });
  f.events_wanted = true;  // Twitch events alone do not make the poll ask
  points_poll_tick(app, tick);
  f.change([](records::Config& c) { c.ai.custom[0].points_on = true; });
  // Second half: an action wants points again, but a sign-in with this scope alone yields no
  // credentials for the poll.
  f.sign_in({"channel:read:redemptions"});
  points_poll_tick(app, tick);
  EXPECT_TRUE(lists().empty());
  // Still empty, which shows that both ticks returned before `poll_due` could store a route.
  EXPECT_EQ(tick.route, "");
}

TEST(PollThreadTest, WithEventSubDownThePollFindsARedemption) {
  PointsFixture f;
  f.change([](records::Config& c) { c.ai.custom = {points_action("a", "r1")}; });
  // This test runs on the system clock, as the thread really rests between ticks; the times are
  // therefore taken relative to now.
  const std::int64_t now = f.system_clock.unix_ms() / 1000;
  f.intake.start_time = static_cast<std::uint64_t>(now - 60);
  f.twitch.set_redemptions("r1", R"({"data":[)" + listed("missed", at(now - 2)) + "]}");
  // Any state but "online" gives the route "none" when there is no relay label, so the thread's
  // first tick polls.
  f.status_now = "retry";
  PointsApp& app = f.start();
  start_points_poll_thread(app);
  start_points_poll_thread(app);  // started once
  // The first tick comes after about 500 ms; 10 s leaves room for a slow machine.
  ASSERT_TRUE(f.wait([&] { return f.queued.size() == 1; }, 10s));
  EXPECT_EQ(f.queued[0].who, "missed");
}

}  // namespace
}  // namespace zt::points
