/*
 * Runs the sign-in, the poll, the refresh and the transport failures against a loopback server
 * with canned answers, and checks the results, the form bodies sent and the number of requests.
 * Most tests walk a table of cases and compare a whole Result, so success and failure share one
 * expectation. Waits are measured in the fixture's own `poll.second`, which ties the timing checks
 * to its scale and not to real seconds.
 */
#include "shared/twitch_auth/device_flow.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shared/twitch_auth/test_support.hpp"
#include "shared/twitch_auth/time_stamps.hpp"
#include "zav/i18n/builtin.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::twitch_auth {
namespace {

using fakes::CannedAnswer;
using testing::TwitchOnLoopback;

CannedAnswer pending() {
  return {400, R"({"status":400,"message":"authorization_pending"})"};
}
CannedAnswer slow_down() {
  return {400, R"({"status":400,"message":"slow_down"})"};
}
// The 5 among the scopes is there to be skipped. `extra` is spliced in before the closing brace,
// so it must begin with a comma or be empty; empty gives a token with neither refresh token nor
// lifetime.
CannedAnswer granted(int status = 200, std::string extra = R"(,"refresh_token":"r1","expires_in":100)") {
  return {status, R"({"access_token":"a1","scope":["chat:read",5,"bits:read"])" + extra + "}"};
}

// The fields are filled by position: user code, address, device code, interval, lifetime.
DeviceCode code(std::uint64_t interval = 1, std::uint64_t expires_in = 1800) {
  return DeviceCode{"ABCD", "https://www.twitch.tv/activate", "dev-1", interval, expires_in};
}

auto always = [] { return true; };

// GCC 12's std::expected has no transform.
template <class F>
auto mapped(const Result<TwitchToken>& token, F f) -> Result<decltype(f(*token))> {
  // A failure passes through untouched, so a case can name either the mapped value or the failure
  // it expects.
  if (!token) return std::unexpected(token.error());
  return f(*token);
}

// The table covers the defaults 5 and 1800 for missing numbers, an interval of 0 kept as it is, -1
// and 1.5 falling back to the defaults, and a numeric user code read as empty.
TEST(DeviceStart, TheAnswerBecomesACodeOrTwitchsMessage) {
  TwitchOnLoopback t;
  struct Case {
    const char* body;
    Result<DeviceCode> expected;
  } cases[] = {
      {R"({"device_code":"d","user_code":"U","verification_uri":"https://www.twitch.tv/activate"})",
       DeviceCode{"U", "https://www.twitch.tv/activate", "d", 5, 1800}},
      {R"({"device_code":"d","interval":0,"expires_in":60,"user_code":7})", DeviceCode{"", "", "d", 0, 60}},
      {R"({"interval":-1,"expires_in":1.5})", DeviceCode{"", "", "", 5, 1800}},
      {R"({"status":400,"message":"invalid client"})",
       std::unexpected(Fail("twitch.says", {{"message", "invalid client"}}))},
  };
  for (const auto& c : cases) {
    // Every case is answered with 400, also those that expect a code, which shows that the body
    // alone decides.
    t.twitch.server().answer("POST", "/oauth2/device", 400, c.body);
    EXPECT_EQ(twitch_device_start(t.api, "cid", "a b"), c.expected) << c.body;
  }
  t.twitch.server().answer("POST", "/oauth2/device", 200, "<html>");
  auto not_json = twitch_device_start(t.api, "cid", "a b");
  ASSERT_FALSE(not_json);
  // Only the key is compared, because the argument holds the JSON parser's own wording.
  EXPECT_EQ(not_json.error().key, "twitch.bad_answer");
  const auto sent = t.twitch.server().requests_to("POST", "/oauth2/device").back();
  // The space between the scopes must travel as %20, not as a plus sign.
  EXPECT_EQ(sent.body, "client_id=cid&scopes=a%20b");
  EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
}

TEST(DevicePoll, PendingTwiceThenGrantedLooksTheUserUp) {
  TwitchOnLoopback t;
  t.twitch.server().answer_in_turn("POST", "/oauth2/token", {pending(), pending(), granted()});
  // The fake has to know the token for the look-up to return the user; a later test leaves this
  // out to get a refused look-up.
  t.twitch.accept("a1", "r1");
  const auto token = twitch_device_poll(t.api, "cid", code(), "s1 s2", always);
  ASSERT_TRUE(token) << token.error().key;
  EXPECT_EQ(token->access, "a1");
  EXPECT_EQ(token->refresh, "r1");
  EXPECT_EQ(token->scopes, (std::vector<std::string>{"chat:read", "bits:read"}));
  EXPECT_EQ(token->user_id, "4711");
  EXPECT_EQ(token->login, "streamer");
  EXPECT_EQ(token->name, "Streamer");
  // The lifetime of 100 was added to a clock reading taken earlier, so one second may have ticked
  // over since. Hence 99.
  EXPECT_GE(token->expires, unix_now_secs(t.clock) + 99);
  const auto polls = t.twitch.server().requests_to("POST", "/oauth2/token");
  // Two pending answers and the grant make exactly three requests; a fourth would mean the poll
  // went on after its token.
  ASSERT_EQ(polls.size(), 3u);
  // The body is compared as one string, so the order of the fields counts as well as the encoding
  // of each colon as %3A.
  EXPECT_EQ(
      polls[0].body,
      "client_id=cid&device_code=dev-1&scopes=s1%20s2&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%"
      "3Adevice_code");
  const auto users = t.twitch.server().requests_to("GET", "/helix/users");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].header("authorization"), "Bearer a1");
  EXPECT_EQ(users[0].header("client-id"), "cid");
}

// Unreadable bodies, JSON without a message and JSON that is not an object must all lead to
// another request, while a message the poll does not know ends it at once.
TEST(DevicePoll, WhatTheAnswersSayEndsOrContinuesThePoll) {
  struct Case {
    const char* name;
    std::vector<CannedAnswer> answers;
    Result<std::string> access;  // the token's access, or the failure
    std::uint64_t expires_in = 1800;
  } cases[] = {
      {"granted with a refusal status", {granted(400)}, "a1"},
      {"not JSON, no message, then granted",
       {{500, "oops"}, {400, R"({"status":400})"}, {200, "[1]"}, granted()},
       "a1"},
      {"invalid device code", {{400, R"({"message":"invalid device code"})"}}, fail("twitch.login_timeout")},
      {"another message",
       {{400, R"({"message":"access_denied"})"}},
       fail("twitch.says", {{"message", "access_denied"}})},
      {"the code's lifetime runs out", {pending()}, fail("twitch.login_timeout"), 3},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps answers and recorded requests from reaching the next one.
    TwitchOnLoopback t;
    t.twitch.server().answer_in_turn("POST", "/oauth2/token", c.answers);
    t.twitch.accept("a1", "r1");
    // With a lifetime of 3 and an interval of 1, at most three requests fit before a cycle starts
    // past the deadline.
    const auto token = twitch_device_poll(t.api, "cid", code(1, c.expires_in), "s", always);
    EXPECT_EQ(mapped(token, [](const TwitchToken& x) { return x.access; }), c.access) << c.name;
  }
}

// What the answers leave out shows as empty strings and an `expires` of 0, and the sign-in still
// succeeds.
TEST(DevicePoll, ATokenWithoutRefreshOrLifetimeAndARefusedLookUpStillSignIn) {
  TwitchOnLoopback t;
  t.twitch.server().answer_in_turn("POST", "/oauth2/token", {granted(200, "")});
  // a1 is not accepted by Helix: the look-up is answered 401.
  const auto token = twitch_device_poll(t.api, "cid", code(), "s", always);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->refresh, "");
  EXPECT_EQ(token->expires, 0u);
  EXPECT_EQ(token->login, "");
  EXPECT_EQ(token->user_id, "");
}

// An interval of 0 waits 1 + 1 = 2 seconds for two requests. From 1, two slow_down answers make
// the waits 1, 6 and 11, together 18.
TEST(DevicePoll, IntervalsGrowWithSlowDownAndZeroWaitsOneSecond) {
  struct Case {
    std::uint64_t interval;
    std::vector<CannedAnswer> answers;
    int least_seconds;  // the waits the answers call for, in the poll's seconds
  } cases[] = {
      {0, {pending(), granted()}, 2},
      {1, {slow_down(), slow_down(), granted()}, 1 + 6 + 11},
  };
  for (const auto& c : cases) {
    TwitchOnLoopback t;
    t.twitch.server().answer_in_turn("POST", "/oauth2/token", c.answers);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(twitch_device_poll(t.api, "cid", code(c.interval), "s", always));
    // Only a lower bound is checked, since a busy machine can stretch a wait but must not shorten
    // it.
    EXPECT_GE(std::chrono::steady_clock::now() - started, t.api.poll.second * c.least_seconds);
    // One request for each canned answer shows that the time went into waiting and not into extra
    // polls.
    EXPECT_EQ(t.twitch.server().requests_to("POST", "/oauth2/token").size(), c.answers.size());
  }
}

TEST(DevicePoll, ANetworkFailureIsAskedAgainAndAStopEndsTheWait) {
  // The fixture's limit of 300 ms is half of the handler's first delay of 600 ms, so the first
  // request times out and the second is answered.
  TwitchOnLoopback t(std::chrono::milliseconds(300));
  // The handler runs on the server's side while the test reads the count, hence the atomic. Shared
  // ownership keeps the counter alive as long as the route holds it.
  auto calls = std::make_shared<std::atomic<int>>(0);
  t.twitch.server().route("POST", "/oauth2/token",
                          [calls](const httplib::Request&, httplib::Response& response) {
                            if (calls->fetch_add(1) == 0)
                              std::this_thread::sleep_for(std::chrono::milliseconds(600));  // times out
                            response.set_content(R"({"access_token":"a1"})", "application/json");
                          });
  EXPECT_TRUE(twitch_device_poll(t.api, "cid", code(), "s", always));
  EXPECT_EQ(calls->load(), 2);

  // A stop while waiting is a cancel; a stop noticed at a cycle's start is the end of time.
  int asked = 0;
  // The first question comes at the cycle's start, the second before the first step, and the
  // third, before the second step, is answered false. This needs a wait of at least two steps;
  // with one, the poll would send a request first.
  EXPECT_EQ(twitch_device_poll(t.api, "cid", code(), "s", [&] { return ++asked < 3; }),
            std::unexpected(Fail("twitch.login_cancelled")));
  EXPECT_EQ(twitch_device_poll(t.api, "cid", code(), "s", [] { return false; }),
            std::unexpected(Fail("twitch.login_timeout")));
  // The count is still 2, so neither stop let a request out.
  EXPECT_EQ(calls->load(), 2);
}

// A 400 that carries an access token must fail here, although the poll accepts the same kind of
// answer.
TEST(Refresh, OnlyASuccessWithAnAccessTokenRenews) {
  struct Case {
    const char* name;
    CannedAnswer answer;
    Result<std::pair<std::string, std::string>> tokens;
  } cases[] = {
      {"renewed", {200, R"({"access_token":"a2","refresh_token":"r2"})"}, std::pair{"a2", "r2"}},
      {"no refresh token: the sent one stays", {200, R"({"access_token":"a2"})"}, std::pair{"a2", "r-old"}},
      {"a refusal carrying a token", {400, R"({"access_token":"a2"})"}, fail("twitch.login_expired")},
      {"no token", {200, R"({"message":"x"})"}, fail("twitch.login_expired")},
      {"not JSON", {200, "<html>"}, fail("twitch.login_expired")},
  };
  for (const auto& c : cases) {
    // The refused case may leave "r-old" among the refused tokens. A new fixture keeps that from
    // stopping the requests of the cases after it.
    TwitchOnLoopback t;
    t.twitch.server().answer_in_turn("POST", "/oauth2/token", {c.answer});
    const auto token = twitch_refresh(t.api, "cid", "r-old");
    EXPECT_EQ(mapped(token,
                     [](const TwitchToken& x) {
                       return std::pair{x.access, x.refresh};
                     }),
              c.tokens)
        << c.name;
    EXPECT_EQ(t.twitch.server().requests_to("POST", "/oauth2/token").back().body,
              "client_id=cid&grant_type=refresh_token&refresh_token=r-old");
  }
}

TEST(Transport, ATimeOutAndAnUnreachableHostHaveTheirOwnMessages) {
  // The handler sleeps 500 ms against a limit of 200 ms, so the time-out comes well before any
  // answer.
  TwitchOnLoopback t(std::chrono::milliseconds(200));
  t.twitch.server().route("POST", "/oauth2/token", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    response.set_content("{}", "application/json");
  });
  EXPECT_EQ(twitch_refresh(t.api, "cid", "r"), std::unexpected(Fail("twitch.timeout")));
  // The copy changes only the identity host, to a local port where no listener is expected, so the
  // connection itself fails.
  TwitchApi nowhere = t.api;
  nowhere.id_url = "https://127.0.0.1:1";
  const auto refused = twitch_refresh(nowhere, "cid", "r");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "twitch.offline");
  // The wording comes from the system and varies, so it only has to be present.
  EXPECT_FALSE(refused.error().arg("error").empty());

  // The system's English words come after their kind in the streamer's language.
  i18n::i18n_reset_for_tests();
  ASSERT_TRUE(i18n::register_catalogues({}));
  // The language is process-wide state, so it is set only for the request and the look-up of the
  // expected word.
  i18n::i18n_set_lang(i18n::Lang::ru);
  const auto in_russian = twitch_refresh(nowhere, "cid", "r");
  const std::string kind = i18n::tr("system.refused");
  // `kind` is read before this reset, while Russian is still set. Resetting ahead of the
  // assertions below keeps the language from leaking into other tests when one of them fails.
  i18n::i18n_reset_for_tests();
  ASSERT_FALSE(in_russian);
  EXPECT_TRUE(std::string(in_russian.error().arg("error")).starts_with(kind + " ("))
      << in_russian.error().arg("error");
}

TEST(Transport, AnAnswerFarLargerThanTwitchsIsNoAnswer) {
  TwitchOnLoopback t;
  // Spaces before {} are valid JSON, so only the size, a little over 20 MiB, can make this answer
  // fail. A parser reached with the whole body would accept it.
  t.twitch.server().answer("POST", "/oauth2/device", 200, std::string(20u << 20, ' ') + "{}");
  const auto code = twitch_device_start(t.api, "cid", "s");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), Fail("twitch.too_large", {{"limit", static_cast<std::uint64_t>(kMaxAnswerBytes)}}));
}

}  // namespace
}  // namespace zt::twitch_auth
