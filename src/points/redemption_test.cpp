/*
 * Drives one redemption at a time through a real `PointsApp` whose surroundings are faked by
 * `PointsFixture`: settings, the effects queue, the music requests, the feed and Twitch's side of
 * the PATCH. A test shapes the settings, hands in an event as JSON text or calls a status function
 * directly, then compares what was queued, logged and patched. Status updates run on threads of
 * their own, so tests stop the fixture or wait for the PATCH before they check patches, and sort
 * where two threads may finish in either order. The retry tests at the end also move a fake clock
 * by hand, so waits of many seconds take no real time.
 */
#include "points/redemption.hpp"

#include <gtest/gtest.h>

#include "codec/json/parse.hpp"
#include "platform/fake/fake_clock.hpp"
#include "points/testing/points_fixture.hpp"

namespace zt::points {
namespace {

using testing::points_action;
using testing::PointsFixture;

// Text that does not parse fails the test but still yields a default value, so the caller goes on
// instead of reading an empty result. EXPECT is used because ASSERT can only return from a void
// function.
json::Value event_of(std::string_view text) {
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::Value();
}

// A redemption of reward "r1" by Viewer for 100 points on channel 42.
std::string redemption_text(std::string_view id = "x1",
                            std::string_view channel = R"("broadcaster_user_id":"42",)") {
  // `channel` is a whole member with its trailing comma, not just a value. Passing "" therefore
  // leaves the member out and the object is still valid JSON, which is how the cases without a
  // channel field are made.
  return "{" + std::string(channel) + R"("id":")" + std::string(id) +
         R"(","user_name":"Viewer","user_login":"viewer","user_id":"7","user_input":"hi",)"
         R"("reward":{"id":"r1","title":"Jump","cost":100}})";
}

// Each test gets a fresh fixture with one key action bound to reward "r1", the reward
// `redemption_text` names. The settings are changed before the app exists, and `app()` starts it
// on first use, so a test can still adjust settings or the sign-in before the intake begins.
struct RedemptionTest : ::testing::Test {
  RedemptionTest() {
    f.change([](records::Config& c) { c.ai.custom = {points_action("jump", "r1")}; });
  }
  // A stopped app is still held by `f.app`, so a call after `f.stop()` gets that stopped app and
  // not a new one.
  PointsApp& app() { return f.app ? *f.app : f.start(); }
  void deliver(std::string_view text, RedemptionSource source = RedemptionSource::eventsub) {
    handle_redemption(app(), event_of(text), source);
  }
  PointsFixture f;
};

TEST(RedemptionIntakeTest, AFreshRecordHoldsNothingAndTheStartTime) {
  // The clock is in milliseconds and the start time in whole seconds: 1'700'000'000'999 gives
  // 1'700'000'000, the 999 ms dropped and not rounded up.
  platform::fake::FakeClock clock(1'700'000'000'999);
  const RedemptionIntake intake = new_dedup_state(clock);
  EXPECT_EQ(intake.generation->current(), 0u);
  EXPECT_TRUE(intake.seen_ids->ids.order.empty());
  EXPECT_EQ(intake.seen_limit, 1000u);
  EXPECT_EQ(intake.seen_ids->ids.limit, 1000u);
  EXPECT_EQ(intake.start_time, 1'700'000'000u);
  // Five seconds before 1970 must clamp to 0. A negative time turned into an unsigned number would
  // wrap to a huge start time.
  platform::fake::FakeClock before_1970(-5000);
  EXPECT_EQ(new_dedup_state(before_1970).start_time, 0u);
}

TEST_F(RedemptionTest, TheChannelCheckOfEachRoad) {
  struct Case {
    std::string name;
    std::string channel_field;
    RedemptionSource source;
    std::string signed_in;
    bool handled;
  };
  // With nobody signed in, the live row names "" and the signed-in channel is "" too: the two are
  // equal, and only the check for an empty channel turns it away. The number 42 fails although its
  // digits match, because the member has to be a string.
  const std::vector<Case> cases = {
      {"own channel", R"("broadcaster_user_id":"42",)", RedemptionSource::eventsub, "42", true},
      {"another channel", R"("broadcaster_user_id":"43",)", RedemptionSource::eventsub, "42", false},
      {"no channel field, live", "", RedemptionSource::eventsub, "42", false},
      {"no channel field, relayed", "", RedemptionSource::relay, "42", false},
      {"a number for the channel", R"("broadcaster_user_id":42,)", RedemptionSource::relay, "42", false},
      {"no channel signed in", R"("broadcaster_user_id":"",)", RedemptionSource::eventsub, "", false},
      {"no channel field, polled", "", RedemptionSource::poll, "42", true},
      {"polled for another channel", R"("broadcaster_id":"43",)", RedemptionSource::poll, "42", false},
      {"polled for this channel", R"("broadcaster_id":"42",)", RedemptionSource::poll, "42", true},
      {"polled, nobody signed in", R"("broadcaster_id":"42",)", RedemptionSource::poll, "", false},
  };
  // Every case gets an id of its own. With a shared one the repeat check would drop the later
  // cases, and a row expecting no effect would pass for the wrong reason.
  int n = 0;
  for (const Case& c : cases) {
    // The app is already running from the second case on; the change still counts because
    // `handle_redemption` reads the signed-in channel anew on each call.
    f.change([&](records::Config& config) { config.twitch_auth.broadcaster_id = c.signed_in; });
    // The queue grows over the whole loop, so each case is judged by the difference it makes.
    const std::size_t before = f.queued_count();
    deliver(redemption_text("id-" + std::to_string(++n), c.channel_field), c.source);
    EXPECT_EQ(f.queued_count() - before, c.handled ? 1u : 0u) << c.name;
  }
}

TEST_F(RedemptionTest, ARedemptionByTwoRoadsIsHandledOnceAndEmptyIdsAreNeverRepeats) {
  deliver(redemption_text("same"));
  // The polled copy names no channel, which a poll may do, so it passes the channel check and it
  // is the repeat check that stops it.
  deliver(redemption_text("same", ""), RedemptionSource::poll);
  EXPECT_EQ(f.queued_count(), 1u);
  EXPECT_EQ(f.log_texts().size(), 1u);  // the second delivery leaves no line
  deliver(redemption_text(""));
  deliver(redemption_text(""));
  // One from "same" and two from the empty ids: an empty id is never remembered, so the second one
  // is not taken for a repeat.
  EXPECT_EQ(f.queued_count(), 3u);
}

TEST_F(RedemptionTest, AnUnboundRewardIsSilentButItsIdIsTaken) {
  f.change([](records::Config& c) { c.ai.custom[0].reward.id = "other"; });
  // The id is recorded before the reward is looked up. When "r1" is bound again below, the same id
  // is already used up, so binding a reward later does not bring an old redemption back to life.
  deliver(redemption_text("u1"));
  f.change([](records::Config& c) { c.ai.custom[0].reward.id = "r1"; });
  deliver(redemption_text("u1"));
  f.stop();
  EXPECT_TRUE(f.log_texts().empty());
  EXPECT_EQ(f.queued_count(), 0u);
  EXPECT_TRUE(f.twitch.patches().empty());
}

TEST_F(RedemptionTest, RefusalsAreLoggedAndCanceled) {
  struct Case {
    std::string name;
    std::function<void(records::Config&)> setup;
    std::string reason;
  };
  // The rows fail at three successive steps of `handle_redemption`: the action's own switch, the
  // global pause, and turning the action into a rule. The first and the last share one reason
  // text.
  const std::vector<Case> cases = {
      {"disabled", [](records::Config& c) { c.ai.custom[0].enabled = false; }, "The rule is off"},
      {"paused", [](records::Config& c) { c.paused = true; }, "Intake paused"},
      {"no steps", [](records::Config& c) { c.ai.custom[0].code = ""; }, "The rule is off"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps one row's settings out of the next and lets all of them
    // use the id "z", as each intake starts with an empty record.
    PointsFixture fixture;
    fixture.change([&](records::Config& config) {
      config.ai.custom = {points_action("jump", "r1")};
      c.setup(config);
    });
    handle_redemption(fixture.start(), event_of(redemption_text("z")), RedemptionSource::eventsub);
    fixture.stop();
    // The order is fixed: the "points" line is written on the caller's thread before the refund
    // starts, the "skip" line only after Twitch has answered the PATCH.
    EXPECT_EQ(fixture.log_texts(),
              (std::vector<std::string>{"points: Viewer: \"Jump\" for 100 points",
                                        "skip: " + c.reason + ", points refunded to Viewer"}))
        << c.name;
    EXPECT_EQ(fixture.queued_count(), 0u) << c.name;
    EXPECT_EQ(fixture.twitch.patches(), (std::vector<std::pair<std::string, std::string>>{
                                            {"CANCELED", "broadcaster_id=42&reward_id=r1&id=z"}}))
        << c.name;
  }
}

TEST_F(RedemptionTest, TheEffectsOutcomeSettlesTheRedemption) {
  f.change([](records::Config& c) { c.ai.custom[0].custom_name = "Big jump"; });
  deliver(redemption_text("fired"));
  deliver(redemption_text("gave-up"));
  ASSERT_EQ(f.queued_count(), 2u);
  EXPECT_EQ(f.queued[0].who, "Viewer");
  // The rule's id joins the "pts" given to `action_to_rule` with the action's "jump".
  EXPECT_EQ(f.queued[0].rule.id, "pts-jump");
  // Each completion starts its own status thread, so the two PATCHes can reach Twitch in either
  // order; hence the sort before the comparison.
  f.queued[0].on_done(true);
  f.queued[1].on_done(false);
  f.stop();
  auto patches = f.twitch.patches();
  std::ranges::sort(patches);
  EXPECT_EQ(patches, (std::vector<std::pair<std::string, std::string>>{
                         {"CANCELED", "broadcaster_id=42&reward_id=r1&id=gave-up"},
                         {"FULFILLED", "broadcaster_id=42&reward_id=r1&id=fired"}}));
  // A fired effect is settled without a line, so after the two "points" lines the refund's line is
  // the last whichever thread finishes first.
  EXPECT_EQ(f.log_texts().back(), "skip: \"Big jump\" didn't fire, points refunded to Viewer");
}

TEST_F(RedemptionTest, AnEffectDoneAfterTheIntakeWentDoesNothing) {
  deliver(redemption_text("late"));
  ASSERT_EQ(f.queued_count(), 1u);
  // The completion is copied out so it can be called after the app is gone. It holds the app by a
  // weak pointer only and does not keep it alive.
  auto on_done = f.queued[0].on_done;
  f.stop();
  // Stopping is not enough for this case: a stopped app can still be locked and would write the
  // unconfirmed line. Only once the app is released does the completion return at its first check.
  f.app.reset();
  on_done(false);
  EXPECT_TRUE(f.twitch.patches().empty());
}

TEST_F(RedemptionTest, ARedemptionOnceTheProgramEndsMakesNoWorkAndOurOwnAreRefunded) {
  f.change([](records::Config& c) { c.music.points.reward_id = "r-music"; });
  PointsServices services = f.services();
  // `ending` is asked at the start of each redemption. With it true, the bound reward and the
  // music reward both take the refund branch, which returns before any "points" line, effect or
  // music request.
  services.ending = [] { return true; };
  PointsApp& ending = f.start(std::move(services));
  handle_redemption(ending, event_of(redemption_text("bound")), RedemptionSource::eventsub);
  handle_redemption(
      ending,
      event_of(R"({"broadcaster_user_id":"42","id":"song","user_name":"Fan","reward":{"id":"r-music"}})"),
      RedemptionSource::relay);
  // Someone else's reward stays as it is.
  handle_redemption(ending,
                    event_of(R"({"broadcaster_user_id":"42","id":"other","reward":{"id":"r-other"}})"),
                    RedemptionSource::poll);
  f.stop();
  EXPECT_EQ(f.queued_count(), 0u);
  EXPECT_TRUE(f.music.empty());
  auto patches = f.twitch.patches();
  std::ranges::sort(patches);
  EXPECT_EQ(patches, (std::vector<std::pair<std::string, std::string>>{
                         {"CANCELED", "broadcaster_id=42&reward_id=r-music&id=song"},
                         {"CANCELED", "broadcaster_id=42&reward_id=r1&id=bound"}}));
  auto lines = f.log_texts();
  std::ranges::sort(lines);
  // Two refunds and no "points" lines: the third redemption belongs to neither reward and leaves
  // no trace at all.
  EXPECT_EQ(lines, (std::vector<std::string>{"skip: The app is closing, points refunded to Fan",
                                             "skip: The app is closing, points refunded to Viewer"}));
}

TEST_F(RedemptionTest, TheFeedTellsARefundOnlyOnceTwitchTookIt) {
  struct Case {
    const char* name;
    // Twitch's answer to the PATCH (0: nobody signed in, nothing sent).
    int status;
    bool fired_road;
    std::vector<std::string> lines;
  };
  const std::string mark_failed = "error: Twitch didn't accept the redemption's status: ";
  const std::vector<Case> cases{
      {"a refund Twitch took", 200, false, {"skip: Intake paused, points refunded to Viewer"}},
      {"one it refused",
       400,
       false,
       {mark_failed, "error: Intake paused; a refund to Viewer was asked for, Twitch didn't confirm it"}},
      {"not fired, taken", 200, true, {"skip: \"jump\" didn't fire, points refunded to Viewer"}},
      {"not fired, refused",
       400,
       true,
       {mark_failed,
        "error: \"jump\" didn't fire; a refund to Viewer was asked for, Twitch didn't confirm it"}},
      {"no sign-in to send it with",
       0,
       false,
       {"error: Intake paused; a refund to Viewer was asked for, Twitch didn't confirm it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointsFixture fixture;
    fixture.change([](records::Config& config) { config.ai.custom = {points_action("jump", "r1")}; });
    // One of the two redemption scopes is not enough for `points_credentials`, so the update stops
    // before any request. That road has no "Twitch didn't accept" line, only the refund's
    // unconfirmed one.
    if (c.status == 0) fixture.sign_in({"channel:read:redemptions"});
    // 400 is neither 429 nor 5xx, so it is not tried again and the count of one PATCH below holds
    // without any waiting.
    if (c.status >= 400) fixture.twitch.refuse_patches(c.status, "reward is paused");
    PointsApp& app = fixture.start();
    if (c.fired_road) {
      on_redemption_effect_done(RedemptionContext{fixture.app, "r1", "Viewer", "x1"}, false);
    } else {
      refund_redemption(app, "Viewer", "r1", "x1", "Intake paused");
    }
    fixture.stop();
    const std::vector<std::string> lines = fixture.log_texts();
    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    // Only the start is compared, because the refusal line goes on with the error text from
    // Twitch's answer.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
    EXPECT_EQ(fixture.twitch.patches().size(), c.status == 0 ? 0u : 1u);
  }
  // A refund the stopped intake can no longer send says so at once.
  PointsFixture stopped;
  PointsApp& app = stopped.start();
  stopped.stop();
  // The stopped app refuses the new thread, so the line is written by the calling thread before
  // the function returns; nothing has to be waited for.
  refund_redemption(app, "Viewer", "r1", "x1", "Intake paused");
  EXPECT_EQ(stopped.log_texts(),
            (std::vector<std::string>{
                "error: Intake paused; a refund to Viewer was asked for, Twitch didn't confirm it"}));
}

TEST_F(RedemptionTest, TheMusicRoad) {
  struct Case {
    std::string name;
    std::function<void(records::Config&)> setup;
    std::string reward_json;
    bool music;
    bool key = false;
  };
  // The rows pin the order of choice: music by reward id, then the key action, then music by
  // title. The id match ignores the music switch, while the title match needs music and its points
  // on and no bound action. Titles are trimmed and lowercased on both sides, so " Song " and "
  // sONG " both become "song".
  const std::vector<Case> cases = {
      {"by id, music off",
       [](records::Config& c) {
         c.music.enabled = false;
         c.music.points.reward_id = "m1";
       },
       R"({"id":"m1","title":"Anything","cost":5})", true, false},
      {"by title in other case and spaces",
       [](records::Config& c) {
         c.music.enabled = true;
         c.music.points.on = true;
         c.music.points.title = " Song ";
       },
       R"({"id":"m2","title":"  sONG ","cost":5})", true, false},
      {"by title, music off",
       [](records::Config& c) {
         c.music.enabled = false;
         c.music.points.title = "Song";
       },
       R"({"id":"m2","title":"Song","cost":5})", false, false},
      {"a key action bound to the id wins over the title",
       [](records::Config& c) {
         c.music.enabled = true;
         c.music.points.on = true;
         c.music.points.title = "Jump";
       },
       R"({"id":"r1","title":"JUMP","cost":5})", false, true},
      {"the id wins over a key action", [](records::Config& c) { c.music.points.reward_id = "r1"; },
       R"({"id":"r1","title":"Jump","cost":5})", true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    f.change([&](records::Config& config) {
      // Starting from default music settings clears what the row before left. Otherwise "m1" from
      // the first row would stay set as the reward id in the later ones.
      config.music = records::MusicConfig{};
      c.setup(config);
    });
    const std::size_t queued = f.queued_count(), music = f.music.size();
    deliver(R"({"broadcaster_user_id":"42","id":"m-)" + std::to_string(++n) +
            R"(","user_name":"Viewer","user_login":"viewer","user_id":"7","user_input":"a song","reward":)" +
            c.reward_json + "}");
    EXPECT_EQ(f.music.size() - music, c.music ? 1u : 0u) << c.name;
    EXPECT_EQ(f.queued_count() - queued, c.key ? 1u : 0u) << c.name;
  }
  ASSERT_FALSE(f.music.empty());
  EXPECT_EQ(f.music[0].login, "viewer");
  EXPECT_EQ(f.music[0].user_id, "7");
  EXPECT_EQ(f.music[0].input, "a song");
  EXPECT_EQ(f.music[0].reward_id, "m1");
  EXPECT_EQ(f.music[0].redemption_id, "m-1");
  EXPECT_EQ(f.log_texts()[0], "points: Viewer: \"Anything\" for 5 points: a song");
  f.stop();
  EXPECT_TRUE(f.twitch.patches().empty());  // the song requests settle it
}

// A viewer's words in the reward's input reach the feed without the characters that could ring,
// steer a terminal or turn round the rest of the line; tab and line feed stay.
TEST_F(RedemptionTest, TheRewardsInputLosesItsControlCharactersInTheFeed) {
  f.change([](records::Config& c) { c.music.points.reward_id = "m1"; });
  struct Case {
    const char* json_input;  // as Twitch sends it, JSON-escaped
    std::string fed;
  };
  // The escapes on the left sit in raw strings and are decoded by the JSON parser. Only the
  // control character itself is removed: after ESC goes, "[31m" stays behind as ordinary text. The
  // single direction marks U+200E and U+200F are kept.
  const Case cases[] = {
      {R"(a\u202eb)", "ab"},
      {R"(\u202dright\u202c)", "right"},
      {R"(\u2066iso\u2069 \u2067l\u2068)", "iso l"},
      {R"(bell\u0007!)", "bell!"},
      {R"(esc\u001b[31mred)", "esc[31mred"},
      {R"(del\u007f nel\u0085 csi\u009b)", "del nel csi"},
      {R"(nul\u0000x)", "nulx"},
      {R"(tab\tand\nline)", "tab\tand\nline"},
      {R"(\u200fmark\u200e and арабский)", "\u200fmark\u200e and арабский"},
  };
  int n = 0;
  for (const Case& c : cases) {
    deliver(R"({"broadcaster_user_id":"42","id":"c-)" + std::to_string(++n) +
            R"(","user_name":"Vi\u202eewer","user_login":"viewer","user_id":"7","user_input":")" +
            c.json_input + R"(","reward":{"id":"m1","title":"So\u0007ng","cost":5}})");
    ASSERT_FALSE(f.log_texts().empty()) << c.json_input;
    EXPECT_EQ(f.log_texts().back(), "points: Viewer: \"Song\" for 5 points: " + c.fed) << c.json_input;
  }
  f.stop();
}

TEST_F(RedemptionTest, MissingAndMistypedMembersReadAsEmpty) {
  // Every kind of JSON for the event, and numbers where strings belong: nothing fires.
  for (std::string_view text : {"null", "true", "3", "\"x\"", "[]", "{}",
                                R"({"broadcaster_user_id":"42","id":1,"reward":{"id":1}})"}) {
    // All but the last text fail the channel check. The last passes it, its numeric id reads as
    // empty and so is no repeat, and its numeric reward id reads as empty too, which binds to
    // nothing.
    deliver(text);
  }
  EXPECT_EQ(f.queued_count(), 0u);
  deliver(R"({"broadcaster_user_id":"42","id":"c","reward":{"id":"r1","title":"Jump"}})");
  // The gap between the two colons is the empty user name. Comparing the whole list also proves
  // that the seven texts above logged nothing.
  EXPECT_EQ(f.log_texts(), (std::vector<std::string>{"points: : \"Jump\" for 0 points"}));
}

TEST_F(RedemptionTest, StatusUpdates) {
  // Without both scopes nothing is sent and nothing logged.
  f.sign_in({"channel:read:redemptions"});
  mark_redemption(app(), "r1", "b", true);
  f.stop();
  EXPECT_TRUE(f.twitch.server().requests().empty());
  EXPECT_TRUE(f.log_texts().empty());

  // The first fixture is stopped and signed in with too few scopes, so the second half needs one
  // of its own.
  PointsFixture g;
  g.twitch.refuse_patches(400, "reward is paused");
  // Every query value is percent-encoded.
  mark_redemption(g.start(), "a b&c", "d/e", false);
  // A redemption without an id names none: nothing is sent for it.
  mark_redemption(*g.app, "r1", "", true);
  g.stop();
  EXPECT_EQ(g.twitch.patches(), (std::vector<std::pair<std::string, std::string>>{
                                    {"CANCELED", "broadcaster_id=42&reward_id=a%20b%26c&id=d%2Fe"}}));
  // One line for two calls: the refused PATCH logs its failure, while the call without an id
  // returns before any request and, having no refund lines, stays silent.
  ASSERT_EQ(g.log_texts().size(), 1u);
  EXPECT_TRUE(g.log_texts()[0].starts_with("error: Twitch didn't accept the redemption's status: "))
      << g.log_texts()[0];
  EXPECT_NE(g.log_texts()[0].find("reward is paused"), std::string::npos);
}

// Waits (real time, 10 s at most) until `count` PATCHes have arrived.
bool patches_arrived(PointsFixture& f, std::size_t count) {
  // Polling in real time is needed even with a fake clock, because the PATCH arrives from another
  // thread. Extra PATCHes also count as arrived, so callers check the exact number themselves.
  for (int i = 0; i < 1000 && f.twitch.patches().size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return f.twitch.patches().size() >= count;
}

TEST(RedemptionRetryTest, TwitchsAnswersThatAskForAnotherTry) {
  using namespace std::chrono_literals;
  // The fake clock's wall time, in Unix seconds.
  constexpr std::int64_t kNow = platform::fake::FakeClock::kDefaultUnixMs / 1000;
  using Answers = std::vector<fakes::FakePatchAnswer>;
  struct Case {
    const char* name;
    Answers answers;
    // The waits before each further try.
    std::vector<std::chrono::milliseconds> waits;
    bool settled;
  };
  // The wait is picked by how many retries have gone before, not by how many 5xx were seen: after
  // a 429 that waited 5 s, the 503 waits 4 s, not 2. A reset 3 s in the past gives -3000 ms and is
  // raised to 0; one 70 s ahead passes the 60 s window, so the update gives up at once without
  // resting.
  const std::vector<Case> cases{
      {"a rate limit waits for its reset",
       Answers{{429, "Too Many Requests", kNow + 5}, {200}},
       {5000ms},
       true},
      {"a reset already past is tried at once",
       Answers{{429, "Too Many Requests", kNow - 3}, {200}},
       {0ms},
       true},
      {"trouble at Twitch: 2 s, then 4 s",
       Answers{{500, "Internal Server Error"}, {503, "Unavailable"}, {200}},
       {2000ms, 4000ms},
       true},
      {"three retries at most",
       Answers{{500, "a"}, {502, "b"}, {504, "c"}, {500, "last words"}},
       {2000ms, 4000ms, 8000ms},
       false},
      // Twitch names its rate bucket's refill on every answer; trouble at Twitch is not a rate limit.
      {"trouble waits 2, 4, 8 s whatever the reset says",
       Answers{{500, "a", kNow + 50},
               {500, "b", kNow + 50},
               {500, "c", kNow + 50},
               {500, "last words", kNow + 50}},
       {2000ms, 4000ms, 8000ms},
       false},
      {"a rate limit, then trouble",
       Answers{{429, "Too Many Requests", kNow + 5}, {503, "Unavailable", kNow + 40}, {200}},
       {5000ms, 4000ms},
       true},
      {"a reset beyond the minute is not waited for",
       Answers{{429, "Too Many Requests", kNow + 70}},
       {},
       false},
      {"a plain refusal is final", Answers{{400, "reward is paused"}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointsFixture f(true);
    f.twitch.answer_patches(c.answers);
    // No refund lines are passed, so the one line that can appear is the final
    // "points.mark_failed".
    mark_redemption(f.start(), "r1", "x1", true);
    for (std::size_t i = 0; i < c.waits.size(); ++i) {
      ASSERT_TRUE(patches_arrived(f, i + 1));
      if (c.waits[i] > 0ms) {
        // The status thread must be resting before time moves. If the clock moved first, the
        // thread would count its wait from the later time and the steps below would fall short of
        // it.
        ASSERT_TRUE(f.fake_clock.await_waiting(1));
        // Stops 1 ms short of the wait, 1999 ms for 2 s, to show that no try comes early; the last
        // millisecond then releases it.
        f.fake_clock.advance(c.waits[i] - 1ms);
        ASSERT_TRUE(f.fake_clock.await_waiting(1));
        EXPECT_EQ(f.twitch.patches().size(), i + 1) << "tried again too early";
        f.fake_clock.advance(1ms);
      }
    }
    ASSERT_TRUE(patches_arrived(f, c.waits.size() + 1));
    // A failed update logs after its last PATCH was answered, so the PATCH count alone does not
    // mean the line is there yet. A settled one logs nothing and has nothing to wait for.
    ASSERT_TRUE(f.wait([&] { return c.settled || !f.logs.empty(); }));
    f.stop();
    EXPECT_EQ(f.twitch.patches().size(), c.waits.size() + 1);
    if (c.settled) {
      EXPECT_TRUE(f.log_texts().empty()) << ::testing::PrintToString(f.log_texts());
    } else {
      ASSERT_EQ(f.log_texts().size(), 1u);
      // Each refusal replaces the one before, so the line must carry the last answer's message:
      // "last words", not "a".
      EXPECT_NE(f.log_texts()[0].find(c.answers.back().message), std::string::npos) << f.log_texts()[0];
    }
  }
}

TEST(RedemptionRetryTest, AStopWhileTheProgramRunsCutsTheWaitShort) {
  PointsFixture f(true);
  f.twitch.answer_patches({{500, "Internal Server Error"}});
  mark_redemption(f.start(), "r1", "x1", false);
  ASSERT_TRUE(patches_arrived(f, 1));
  // Without this the stop could come before the rest has begun, and the test would not show a wait
  // being cut short.
  ASSERT_TRUE(f.fake_clock.await_waiting(1));
  f.app->stop();  // no time passes: the rest ends on the stop alone
  EXPECT_EQ(f.twitch.patches().size(), 1u);
  // Giving up the retry still reports the refusal that led to it, so the unsettled redemption does
  // not go unmentioned.
  ASSERT_EQ(f.log_texts().size(), 1u);
  EXPECT_NE(f.log_texts()[0].find("Internal Server Error"), std::string::npos) << f.log_texts()[0];
}

TEST(RedemptionRetryTest, TheEndTriesAgainWhileTheTryFitsInItsTimeForTwitch) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    // The end's time for Twitch, from the moment it begins (the wait is 2 s from just before).
    platform::Duration twitch_time;
    bool tried_again;
  };
  // The next try is due 2 s after the refusal. A limit 3 s away leaves room for it; one 1 s away
  // does not, so the update ends there with its first refusal.
  const std::vector<Case> cases{{"the next try fits", 3s, true}, {"it would come too late", 1s, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointsFixture f(true);
    // Only the first PATCH is given the 503. The second, where there is one, is accepted, which is
    // why that case ends with the confirmed refund line.
    f.twitch.answer_patches({{503, "Unavailable"}});
    std::stop_source end;
    // The test sets `deadline` while the status thread may be asking for it through
    // `end_deadline`, so both sides take this lock.
    std::mutex mutex;
    std::optional<platform::MonotonicTime> deadline;
    PointsServices services = f.services();
    services.eventsub.stop = end.get_token();
    services.end_deadline = [&] {
      std::lock_guard lock(mutex);
      return deadline;
    };
    refund_redemption(f.start(std::move(services)), "Viewer", "r1", "x1", "Intake paused");
    ASSERT_TRUE(patches_arrived(f, 1));
    ASSERT_TRUE(f.fake_clock.await_waiting(1));
    {
      // The limit has to be in place before the stop is requested: the stop wakes the resting
      // thread, which then decides by this limit whether its try still fits.
      std::lock_guard lock(mutex);
      deadline = f.fake_clock.now() + c.twitch_time;
    }
    end.request_stop();
    // The intake's stop comes right after: it waits for the try the end still owes.
    f.stop();
    if (c.tried_again) {
      EXPECT_EQ(f.twitch.patches().size(), 2u);
      EXPECT_EQ(f.log_texts(), (std::vector<std::string>{"skip: Intake paused, points refunded to Viewer"}));
    } else {
      EXPECT_EQ(f.twitch.patches().size(), 1u);
      const std::vector<std::string> lines = f.log_texts();
      // The first line comes from the status update giving up, the second from `mark_redemption`
      // once it learns that the refund was not taken; both run on the same thread, so the order is
      // fixed.
      ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
      EXPECT_NE(lines[0].find("Unavailable"), std::string::npos) << lines[0];
      EXPECT_EQ(lines[1], "error: Intake paused; a refund to Viewer was asked for, Twitch didn't confirm it");
    }
  }
}

}  // namespace
}  // namespace zt::points
