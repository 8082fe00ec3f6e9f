/*
 * Checks the channel-points feed without a WebSocket: what EventSubMessages makes of single
 * messages, how PointsApp joins workers that stop or destroy it, how the reconnect loop waits and
 * picks its URL, and when restart_points starts or ends that loop. The loop and restart tests
 * replace `services.session` with a lambda; the SessionEnd it returns decides the loop's next
 * move, and the back-off runs on the fixture's fake clock. Statuses are written while workers run,
 * so the tests read them under `f.mutex` or after `f.stop()`. A replaced session that blocks has
 * to watch `keep_running`, or stopping the app would wait for it without end.
 */
#include "points/eventsub.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "codec/json/writer.hpp"
#include "points/eventsub_messages.hpp"
#include "points/testing/points_fixture.hpp"

namespace zt::points {
namespace {

using namespace std::chrono_literals;
using testing::points_action;
using testing::PointsFixture;

// `keepalive_member` is raw JSON pasted right after the session id, so it has to bring its own
// leading comma; an empty one leaves the member out.
std::string welcome(std::string_view keepalive_member, std::string_view id = "w1") {
  return R"({"metadata":{"message_id":")" + std::string(id) +
         R"(","message_type":"session_welcome"},"payload":{"session":{"id":"S1")" +
         std::string(keepalive_member) + "}}}";
}

// Nothing is escaped: `id` and `type` must be plain text, and `payload` must be a complete JSON
// value.
std::string message(std::string_view id, std::string_view type, std::string_view payload = "{}") {
  return R"({"metadata":{"message_id":")" + std::string(id) + R"(","message_type":")" + std::string(type) +
         R"("},"payload":)" + std::string(payload) + "}";
}

// The limit is the keep-alive plus 10 s, so a welcome naming 10 gives 20 s. A missing, negative,
// fractional or quoted number still counts as a welcome but leaves the default of 30, hence 40 s.
TEST(EventSubMessagesTest, TheWelcomeSetsTheSilenceLimit) {
  struct Case {
    std::string member;
    std::chrono::seconds limit;
  };
  for (const Case& c : std::vector<Case>{{R"(,"keepalive_timeout_seconds":10)", 20s},
                                         {"", 40s},
                                         {R"(,"keepalive_timeout_seconds":-5)", 40s},
                                         {R"(,"keepalive_timeout_seconds":9.5)", 40s},
                                         {R"(,"keepalive_timeout_seconds":"10")", 40s}}) {
    // A new object for each case, since a keep-alive learned from one welcome would otherwise
    // still hold when the next case checks the 40 s default.
    EventSubMessages messages("eventsub.example");
    EXPECT_EQ(messages.silence_limit(), 40s);  // before any welcome
    const EventSubStep step = messages.on_text(welcome(c.member));
    ASSERT_TRUE(std::holds_alternative<EventSubWelcome>(step)) << c.member;
    EXPECT_EQ(std::get<EventSubWelcome>(step).session_id, "S1");
    EXPECT_EQ(messages.silence_limit(), c.limit) << c.member;
  }
}

// The memory holds 200 ids and drops the oldest first. A repeat does not move its id to the back:
// m-0 is repeated several times below and still goes as soon as 200 newer ids have come.
TEST(EventSubMessagesTest, RepeatsAreDroppedUntilTwoHundredNewerIdsCame) {
  EventSubMessages messages("eventsub.example");
  const std::string follow = message("m-0", "notification", R"({"subscription":{"type":"channel.follow"}})");
  EXPECT_TRUE(std::holds_alternative<EventSubNotification>(messages.on_text(follow)));
  // A repeat is dropped whatever its type says.
  EXPECT_TRUE(std::holds_alternative<EventSubIgnored>(messages.on_text(follow)));
  // The URL is on the permitted host, so this message would be a reconnect if its id were new; the
  // repeat check has to come before the type is looked at.
  EXPECT_TRUE(std::holds_alternative<EventSubIgnored>(messages.on_text(
      message("m-0", "session_reconnect", R"({"session":{"reconnect_url":"wss://eventsub.example/ws"}})"))));
  // Keep-alives take up places too: m-1 to m-199 join m-0 and fill the 200 places exactly, and
  // m-200 then pushes m-0 out.
  for (int i = 1; i < 200; ++i)
    (void)messages.on_text(message("m-" + std::to_string(i), "session_keepalive"));
  EXPECT_TRUE(std::holds_alternative<EventSubIgnored>(messages.on_text(follow)));  // 199 newer: still known
  (void)messages.on_text(message("m-200", "session_keepalive"));
  EXPECT_TRUE(std::holds_alternative<EventSubNotification>(messages.on_text(follow)));  // forgotten
  // No id, or an empty one: never a repeat.
  const std::string anonymous = R"({"metadata":{"message_type":"notification"},"payload":{}})";
  const std::string empty = message("", "notification");
  // Each text is sent twice, because the first pass alone would succeed even if a missing or empty
  // id were remembered.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(std::holds_alternative<EventSubNotification>(messages.on_text(anonymous)));
    EXPECT_TRUE(std::holds_alternative<EventSubNotification>(messages.on_text(empty)));
  }
}

TEST(EventSubMessagesTest, WhatEachMessageAsks) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"not json", "ignored"},
      {"[1,2]", "ignored"},
      {message("a", "something_else"), "ignored"},
      {R"({"metadata":{"message_type":7}})", "ignored"},
      {message("b", "notification", R"({"subscription":{"type":"channel.raid"},"event":{"x":1}})"),
       "notification channel.raid {\"x\":1}"},
      {message("c", "notification", R"({"subscription":{"type":5},"event":[true]})"), "notification  [true]"},
      {message("d", "notification", R"({"subscription":{"type":"t"}})"), "notification t null"},
      {message("e", "session_reconnect", R"({"session":{"reconnect_url":"wss://eventsub.example/ws?x=1"}})"),
       "reconnect wss://eventsub.example/ws?x=1"},
      {message("f", "session_reconnect", R"({"session":{"reconnect_url":"wss://eventsub.example:9/ws"}})"),
       "reconnect wss://eventsub.example:9/ws"},
      {message("g", "session_reconnect", R"({"session":{"reconnect_url":"wss://elsewhere.example/ws"}})"),
       "ignored"},
      {message("h", "session_reconnect", R"({"session":{"reconnect_url":"ws://eventsub.example/ws"}})"),
       "ignored"},
      {message("i", "session_reconnect", R"({"session":{"reconnect_url":5}})"), "ignored"},
      {message("j", "revocation", R"({"subscription":{"status":"authorization_revoked"}})"),
       "revoked authorization_revoked"},
      {message("k", "revocation", R"({"subscription":{"status":1}})"), "revoked ?"},
  };
  for (const Case& c : cases) {
    // Each case gets its own object, so no id from an earlier case can turn a later one into a
    // repeat.
    EventSubMessages messages("eventsub.example");
    const EventSubStep step = messages.on_text(c.text);
    // Stays "ignored" unless one of the three kinds below matches. A welcome would read as ignored
    // here too, so welcomes are checked in the silence-limit test instead.
    std::string got = "ignored";
    if (const auto* n = std::get_if<EventSubNotification>(&step))
      got = "notification " + n->type + " " + json::json_value_to_string(n->event);
    if (const auto* r = std::get_if<EventSubReconnect>(&step)) got = "reconnect " + r->url;
    if (const auto* r = std::get_if<EventSubRevoked>(&step)) got = "revoked " + r->status;
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // With no path the host ends at the '?', and a port is cut off; another scheme gives an empty
  // host, which can never equal the permitted one.
  EXPECT_EQ(eventsub_host("wss://eventsub.example?x"), "eventsub.example");
  EXPECT_EQ(eventsub_host("wss://eventsub.example:443/ws"), "eventsub.example");
  EXPECT_EQ(eventsub_host("https://eventsub.example/ws"), "");
}

// The loop over scripted sessions on a fake clock.
struct LoopTest : ::testing::Test {
  LoopTest() : f(true) {}

  struct Scripted {
    SessionEnd end;
    // How far the fake clock is moved while the session runs, which is the session length the loop
    // measures.
    std::chrono::seconds lasts{0};
  };
  // Runs the loop until the script is used up, then stops it. Returns the URLs each session got.
  std::vector<std::string> run(std::vector<Scripted> script) {
    std::vector<std::string> urls;
    std::mutex m;
    std::atomic<std::size_t> next{0};
    PointsServices services = f.services();
    services.session = [&](const std::string& url, const std::string&, bool,
                           const std::function<bool()>& keep_running, const std::function<void()>&) {
      {
        std::lock_guard lock(m);
        urls.push_back(url);
      }
      // `next` counts sessions begun, and its old value is this session's place in the script.
      const std::size_t at = next++;
      // The session after the last scripted one stays open until the app stops. It still records
      // its URL, so `run` returns one URL more than the script has entries.
      if (at >= script.size()) {
        while (keep_running()) std::this_thread::sleep_for(5ms);
        return SessionEnd::stopped();
      }
      f.fake_clock.advance(script[at].lasts);
      return script[at].end;
    };
    PointsApp& app = f.start(std::move(services));
    const std::uint64_t mine = app.raise_generation();
    app.spawn("eventsub", [&, mine] {
      eventsub_reconnect_loop({&app, "42", f.intake.generation, mine, true});
    });
    // Ends once that extra session has begun: with two entries, when `next` reaches 3. By then the
    // wait after the last scripted end is over and its status is written.
    while (next.load() <= script.size()) {
      // The clock moves when a thread is waiting on it, in steps of 100 ms, so a back-off of 60 s
      // takes about 600 quick rounds and no real minute.
      if (f.fake_clock.await_waiting(1, 50ms)) f.fake_clock.advance(100ms);
    }
    // Has to come before the return: the session lambda refers to `urls`, `m`, `next` and
    // `script`, which end with this function.
    f.stop();
    return urls;
  }
  // The wait of each "retry" status, "N s" (its number and unit joined by a no-break space).
  std::vector<std::string> retries() {
    static constexpr std::string_view kNoBreakSpace = "\u00A0";
    std::vector<std::string> out;
    // Read without `f.mutex`, so call this after `run`, which has stopped the app.
    for (const std::string& s : f.statuses) {
      if (!s.starts_with("retry|")) continue;
      const std::size_t unit = s.rfind(kNoBreakSpace);
      if (unit == std::string::npos) {
        // A retry status of another shape keeps its place in the list, so the comparison fails
        // visibly instead of coming up one short.
        out.push_back("?");
        continue;
      }
      // In "retry|boom; retrying in 1", no-break space, "s", the last plain space before the unit
      // stands just ahead of the 1, so the number runs from there to the no-break space.
      const std::size_t number = s.rfind(' ', unit) + 1;
      out.push_back(s.substr(number, unit - number) + " s");
    }
    return out;
  }
  PointsFixture f;
};

TEST(PointsAppTest, AWorkerThatStopsItsOwnHandleIsJoinedByTheNextStop) {
  PointsFixture f;
  PointsApp& app = f.start();
  std::atomic<bool> stopped_itself{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  // `stop` is called on the worker itself, where a join would wait for its own end. It has to
  // return at once there, and `release` then keeps the worker alive while the handle is already
  // stopped.
  ASSERT_TRUE(app.spawn("self-stop", [&] {
    app.stop();
    stopped_itself = true;
    while (!release.load()) std::this_thread::sleep_for(1ms);
    finished = true;
  }));
  while (!stopped_itself.load()) std::this_thread::sleep_for(1ms);
  // A stopped handle takes no new work, even while an old worker is still running.
  EXPECT_FALSE(app.spawn("late", [] {}));
  release = true;
  // Joins the worker that could not join itself: it has run to its end when this returns.
  app.stop();
  EXPECT_TRUE(finished.load());
}

TEST(PointsAppTest, TheLastHandleLetGoOnItsOwnWorkerEndsTheHandleThere) {
  PointsFixture f;
  f.start();
  PointsApp& app = *f.app;
  std::atomic<bool> gone{false};
  // The closure takes over the fixture's handle, so `app` was bound to the object beforehand. The
  // lambda is mutable because `reset` changes its captured handle.
  ASSERT_TRUE(app.spawn("last-handle", [last = std::move(f.app), &gone]() mutable {
    last.reset();  // the handle's destructor, on the handle's own worker
    gone = true;
  }));
  // Bounded at about 10 s, so a destructor that waits for its own thread shows up as a failed
  // check and not as an endless loop here.
  for (int i = 0; i < 1000 && !gone.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone.load());
}

TEST(PointsEndTest, TheOpenSessionReadsOnThroughTheEndsTimeForTwitchAndNoneStartsAfter) {
  PointsFixture f(true);
  std::stop_source end;
  std::mutex mutex;
  // Empty until the end is announced; the session and the test run on different threads, hence the
  // mutex.
  std::optional<platform::MonotonicTime> deadline;
  std::atomic<int> sessions{0};
  std::atomic<bool> reading{false};
  std::atomic<bool> ended_by_itself{false};
  PointsServices services = f.services();
  services.eventsub.stop = end.get_token();
  services.end_deadline = [&] {
    std::lock_guard lock(mutex);
    return deadline;
  };
  services.session = [&](const std::string&, const std::string&, bool,
                         const std::function<bool()>& keep_running, const std::function<void()>&) {
    ++sessions;
    reading = true;
    while (keep_running()) std::this_thread::sleep_for(1ms);
    ended_by_itself = true;
    // Twitch closed it: a loop that runs on would connect again.
    return SessionEnd::failed("closed");
  };
  PointsApp& app = f.start(std::move(services));
  const std::uint64_t mine = app.raise_generation();
  ASSERT_TRUE(app.spawn("eventsub", [&, mine] {
    eventsub_reconnect_loop({&app, "42", f.intake.generation, mine, true});
  }));
  for (int i = 0; i < 1000 && !reading.load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(reading.load());
  {
    std::lock_guard lock(mutex);
    // Set before `request_stop`, so that whoever sees the stop request also finds the deadline.
    // The other way round, the session could be ended at once for want of one.
    deadline = f.fake_clock.now() + 3s;
  }
  end.request_stop();
  f.fake_clock.advance(2900ms);
  // Real time for the session, which asks `keep_running` about every millisecond, to notice a
  // wrong end at 2.9 s of the 3 s.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ended_by_itself.load()) << "the session stopped reading before the end's time ran out";
  f.fake_clock.advance(100ms);
  for (int i = 0; i < 1000 && !ended_by_itself.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended_by_itself.load());
  f.stop();
  EXPECT_EQ(sessions.load(), 1);
}

// The wait doubles after each failure: 1, 2, 4, 8, 16, 32, and then 60 in place of 64, where it
// stays.
TEST_F(LoopTest, WaitsOneTwoFourUpToSixtySeconds) {
  std::vector<Scripted> script(9, Scripted{SessionEnd::failed("boom"), 0s});
  (void)run(script);
  EXPECT_EQ(retries(),
            (std::vector<std::string>{"1 s", "2 s", "4 s", "8 s", "16 s", "32 s", "60 s", "60 s", "60 s"}));
  EXPECT_EQ(f.statuses[0], "connecting|");
  EXPECT_EQ(f.statuses[1], "retry|boom; retrying in 1\u00A0s");
}

// Traced: a waits 1 s; b lasted 59 s, too short to count, so the wait doubles to 2 s; c lasted 61
// s and starts again at 1 s; d fails at once and waits 2 s. A session of exactly 60 s is not
// tested.
TEST_F(LoopTest, ASessionOfMoreThanAMinuteStartsTheBackOffAgain) {
  (void)run({{SessionEnd::failed("a"), 0s},
             {SessionEnd::failed("b"), 59s},
             {SessionEnd::failed("c"), 61s},
             {SessionEnd::failed("d"), 0s}});
  EXPECT_EQ(retries(), (std::vector<std::string>{"1 s", "2 s", "1 s", "2 s"}));
}

TEST_F(LoopTest, AReconnectFollowsAtOnceAndAFailureGoesBackToTheDefault) {
  const std::vector<std::string> urls =
      run({{SessionEnd::reconnect("wss://127.0.0.1/second"), 0s}, {SessionEnd::failed("x"), 0s}});
  // The third URL is that of the extra session `run` keeps open. It shows that a reconnect URL
  // serves one session and is not kept for the retry after a failure.
  EXPECT_EQ(urls, (std::vector<std::string>{f.eventsub_url, "wss://127.0.0.1/second", f.eventsub_url}));
  EXPECT_EQ(f.statuses[0], "connecting|");
  EXPECT_EQ(f.statuses[1], "connecting|");  // no wait and no retry status in between
  EXPECT_EQ(retries(), (std::vector<std::string>{"1 s"}));
}

// restart_points' decision, with a recorded session.
struct RestartTest : ::testing::Test {
  RestartTest() {
    f.change([](records::Config& c) { c.ai.custom = {points_action("jump", "r1")}; });
    PointsServices services = f.services();
    // Leaves its broadcaster and subscribe flag in `sessions`, then blocks until the loop is told
    // to end and counts itself in `ended`. Both are changed under `f.mutex` and announced on
    // `f.changed`, for the tests that wait on them.
    services.session = [this](const std::string&, const std::string& broadcaster_id, bool subscribe_points,
                              const std::function<bool()>& keep_running, const std::function<void()>&) {
      {
        std::lock_guard lock(f.mutex);
        sessions.push_back(broadcaster_id + (subscribe_points ? "|points" : "|no points"));
        f.changed.notify_all();
      }
      while (keep_running()) std::this_thread::sleep_for(5ms);
      std::lock_guard lock(f.mutex);
      ++ended;
      f.changed.notify_all();
      return SessionEnd::stopped();
    };
    f.start(std::move(services));
  }
  std::string last_status() {
    std::lock_guard lock(f.mutex);
    return f.statuses.empty() ? "" : f.statuses.back();
  }
  PointsFixture f;
  std::vector<std::string> sessions;
  int ended = 0;
};

TEST_F(RestartTest, IdleEndsARunningLoop) {
  restart_points(*f.app);
  ASSERT_TRUE(f.wait([&] { return sessions.size() == 1; }));
  EXPECT_EQ(sessions[0], "42|points");
  EXPECT_TRUE(f.flags.poll_started.load());
  // The action stays in the configuration but is switched off, which is enough for nothing to want
  // the feed.
  f.change([](records::Config& c) { c.ai.custom[0].points_on = false; });
  restart_points(*f.app);
  ASSERT_TRUE(f.wait([&] { return ended == 1; }));
  EXPECT_EQ(last_status(), "idle|");
}

TEST_F(RestartTest, WithoutBothScopesItAsksForASignIn) {
  f.sign_in({"channel:read:redemptions"});
  restart_points(*f.app);
  // Read with no wait, here and in the tests below: `restart_points` has to set this status before
  // it returns.
  EXPECT_EQ(last_status(), "login|sign in to Twitch again to grant access to points");
  f.sign_in({}, "");
  restart_points(*f.app);
  EXPECT_EQ(last_status(), "login|a Twitch sign-in is needed");
  EXPECT_FALSE(f.flags.poll_started.load());
  EXPECT_TRUE(sessions.empty());
}

TEST_F(RestartTest, ASignInWhoseRenewalTwitchRefusedIsOverUntilANewOne) {
  // Helix refuses the access token and Twitch the refresh token.
  f.change([](records::Config& c) {
    c.twitch_auth.access = "a-dead";
    c.twitch_auth.refresh = "r-dead";
  });
  f.flags.poll_started = true;  // the poll would knock too: this test counts the refreshes
  const auto refreshes = [&] { return f.twitch.server().requests_to("POST", "/oauth2/token").size(); };
  EXPECT_EQ(helix_call(f.helix, "GET", "/users"), std::unexpected(Fail("twitch.login_expired")));
  EXPECT_EQ(refreshes(), 1u);
  // No second refresh: the sign-in is over, for every caller.
  EXPECT_EQ(helix_call(f.helix, "GET", "/users"), std::unexpected(Fail("points.no_login")));
  EXPECT_EQ(refreshes(), 1u);
  restart_points(*f.app);
  // The status gives the reason the sign-in ended, although the latest Helix call failed with
  // `points.no_login`.
  EXPECT_EQ(last_status(), "login|" + i18n::tr("twitch.login_expired"));
  EXPECT_TRUE(sessions.empty());
  // A new sign-in works again.
  f.sign_in({"channel:read:redemptions", "channel:manage:redemptions"});
  restart_points(*f.app);
  ASSERT_TRUE(f.wait([&] { return sessions.size() == 1; }));
}

// With a relay label set, the status is online under that label and the poll starts, but no
// session is opened. Once other events are wanted a session opens with the subscribe flag false,
// so redemptions do not arrive by two ways.
TEST_F(RestartTest, TheChatRelayTakesTheRedemptions) {
  f.relay_label = "ZAV hub";
  restart_points(*f.app);
  EXPECT_EQ(last_status(), "online|ZAV hub");
  EXPECT_TRUE(f.flags.poll_started.load());
  f.events_wanted = true;
  restart_points(*f.app);
  ASSERT_TRUE(f.wait([&] { return sessions.size() == 1; }));
  EXPECT_EQ(sessions[0], "42|no points");
  // Twitch events alone want the feed too.
  f.relay_label.reset();
  f.change([](records::Config& c) { c.ai.custom.clear(); });
  restart_points(*f.app);
  // The new session and the end of the old one are awaited together because their order is not
  // fixed. The flag is true again once the relay is gone, even with no custom action left.
  ASSERT_TRUE(f.wait([&] { return sessions.size() == 2 && ended == 1; }));
  EXPECT_EQ(sessions[1], "42|points");
}

}  // namespace
}  // namespace zt::points
