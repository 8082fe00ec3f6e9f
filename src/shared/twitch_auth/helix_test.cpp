/*
 * Drives the Helix request functions and the chat sender against a fake Twitch server on loopback.
 * Each test builds a fresh TwitchOnLoopback, tells the fake which tokens to accept or which
 * answers to give, calls through its `api`, and checks the result. Many also check the requests
 * the server recorded, since only those show that something was never sent, or was sent exactly
 * twice. Credentials come from `signed_in`; whether its access token or its refresh token works
 * depends on what the test passed to `accept`.
 */
#include "shared/twitch_auth/helix.hpp"

#include <gtest/gtest.h>

#include "shared/twitch_auth/test_support.hpp"

namespace zt::twitch_auth {
namespace {

using fakes::CannedAnswer;
using testing::TwitchOnLoopback;

// Complete enough for `send_chat_message` to post with it as it stands, so a chat test spoils one
// field to see a refusal. A test that wants the access token turned down leaves "a1" out of what
// the fake accepts.
records::Auth signed_in(std::string access = "a1") {
  records::Auth auth;
  auth.access = std::move(access);
  auth.refresh = "r1";
  auth.broadcaster_id = "4711";
  auth.login = "streamer";
  auth.scopes = {"user:write:chat"};
  return auth;
}

TEST(Helix, PathsJoinTheBaseWithOneSlashAndTheTokenGoesOnlyToTheApiHost) {
  TwitchOnLoopback t;
  t.twitch.accept("a1", "r1");
  EXPECT_EQ(helix_address(t.api, "users?id=1"), t.twitch.helix_url() + "users?id=1");
  EXPECT_EQ(helix_address(t.api, "/users"), t.twitch.helix_url() + "users");
  TwitchApi without_slash = t.api;
  // The fake's base address ends in a slash. Removing it checks the other half of the rule: a
  // missing slash is added, just as a leading one in the path is not doubled.
  without_slash.helix_url.pop_back();
  EXPECT_EQ(helix_address(without_slash, "users"), t.twitch.helix_url() + "users");

  // A full address is taken as it is when it lies under the API's own base. This is the one
  // request counted at the end.
  EXPECT_TRUE(twitch_helix_request(t.api, "cid", "a1", "GET", t.twitch.helix_url() + "users"));
  // localhost is the same server under another name: the bearer must not go there.
  const std::string elsewhere =
      "https://localhost:" + std::to_string(t.twitch.server().port()) + "/helix/users";
  const auto refused = twitch_helix_request(t.api, "cid", "a1", "GET", elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().key, "twitch.offline");
  // Still 1, from the accepted request above: the port and path of the refused address also lead
  // to this server, so a second entry would mean the bearer had left.
  EXPECT_EQ(t.twitch.server().requests_to("GET", "/helix/users").size(), 1u);
}

TEST(Helix, ControlCharactersInTheHeadersAreRefusedBeforeSending) {
  TwitchOnLoopback t;
  // A CR LF pair in the token would end its header and begin another. The client id is tried with
  // a control character above the printable range (0x7F) and one below it (0x01).
  for (auto [client_id, access] :
       {std::pair{"cid", "a1\r\nX-Evil: 1"}, std::pair{"c\x7f", "a1"}, std::pair{"c\x01", "a"}}) {
    const auto refused = twitch_helix_request(t.api, client_id, access, "GET", "users");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key, "twitch.offline");
    // The error may say what is wrong but must not quote the access token.
    EXPECT_EQ(refused.error().arg("error").find("a1"), std::string_view::npos);
  }
  EXPECT_TRUE(t.twitch.server().requests().empty());
}

TEST(Helix, BodiesAndRateHeadersAreReadAsTheyCome) {
  struct Case {
    const char* name;
    CannedAnswer answer;
    // A body that is empty or does not parse reads as JSON null and is not an error, so the caller
    // still gets the status.
    json::Value body;
    // Remaining and reset, in that order, present only when both headers are there and parse.
    // "799" without a reset gives nothing, "7 9" spoils the pair, and a reset of -5 is raised to
    // 0, which makes {799, 0}.
    std::optional<std::pair<std::int64_t, std::int64_t>> rate;
  } cases[] = {
      {"204", {204, ""}, nullptr, std::nullopt},
      {"empty 200", {200, ""}, nullptr, std::nullopt},
      {"not JSON", {200, "<b>", {{"Ratelimit-Remaining", "799"}}}, nullptr, std::nullopt},
      {"rate",
       {200, "[1]", {{"Ratelimit-Remaining", "799"}, {"Ratelimit-Reset", "-5"}}},
       json::Array{1},
       std::pair{799, 0}},
      {"bad rate",
       {200, "{}", {{"Ratelimit-Remaining", "7 9"}, {"Ratelimit-Reset", "5"}}},
       json::Object{},
       std::nullopt},
  };
  for (const auto& c : cases) {
    TwitchOnLoopback t;
    t.twitch.server().answer_in_turn("GET", "/helix/x", {c.answer});
    const auto answer = twitch_helix_request(t.api, "cid", "a1", "GET", "x");
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
    EXPECT_EQ(answer->rate, c.rate) << c.name;
    EXPECT_EQ(answer->status, c.answer.status) << c.name;
  }
}

TEST(Helix, AnAnswerPastItsCapFailsWithItsOwnText) {
  TwitchOnLoopback t;
  // Exactly kMaxAnswerBytes long: two brackets around kMaxAnswerBytes - 2 spaces. The second
  // answer adds one trailing space, which is still valid JSON, so only its size can make it fail.
  const std::string whole = "[" + std::string(kMaxAnswerBytes - 2, ' ') + "]";
  t.twitch.server().answer_in_turn("GET", "/helix/x", {{200, whole}, {200, whole + " "}});
  const auto at_cap = twitch_helix_request(t.api, "cid", "a1", "GET", "x");
  ASSERT_TRUE(at_cap) << at_cap.error().key;
  EXPECT_EQ(at_cap->body, json::Array{});
  const auto past = twitch_helix_request(t.api, "cid", "a1", "GET", "x");
  ASSERT_FALSE(past);
  // The size failure has its own key and carries the limit, so it cannot be mistaken for the null
  // body that unparsable text gives.
  EXPECT_EQ(past.error(), Fail("twitch.too_large", {{"limit", static_cast<std::uint64_t>(kMaxAnswerBytes)}}));
}

TEST(Helix, A401IsRenewedOnceAndTheSameRequestMadeAgain) {
  TwitchOnLoopback t;
  t.twitch.accept("a-expired-not", "r1");  // r1 refreshes; a1 itself is not accepted
  records::Auth auth = signed_in();
  // With no keyring, the renewal uses the refresh token in `auth` and writes the new pair back
  // into `auth`, which is why it is passed as a changeable object.
  const auto body =
      twitch_request(t.api, nullptr, "cid", auth, "POST", "chat/messages", json::Object{{"m", 1}});
  ASSERT_TRUE(body) << body.error().key;
  EXPECT_EQ(auth.access, "access-101");
  EXPECT_EQ(auth.refresh, "refresh-101");
  EXPECT_EQ(auth.scopes, std::vector<std::string>{"user:write:chat"});  // the renewal listed none
  // The first POST carried "a1" and got the 401; the second is the repeat, with the same body and
  // the renewed token.
  const auto posts = t.twitch.server().requests_to("POST", "/helix/chat/messages");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].body, R"({"m":1})");
  EXPECT_EQ(posts[1].header("authorization"), "Bearer access-101");
  EXPECT_EQ(posts[1].header("content-type"), "application/json");
}

TEST(Helix, RefusalsBecomeTwitchsMessageOrItsStatus) {
  struct Case {
    const char* name;
    std::vector<CannedAnswer> answers;
    // Twitch's own `message` is used when there is one with text in it, otherwise the status as a
    // string: a 503 whose message is empty becomes "twitch.answered" with "503".
    Fail error;
    // True for the 401 cases: the access token was replaced and the request went out twice. Other
    // statuses are reported after one request.
    bool renewed;
  } cases[] = {
      {"401 twice",
       {{401, R"({"message":"Invalid OAuth token"})"}},
       Fail("twitch.message", {{"message", "Invalid OAuth token"}}),
       true},
      {"401 twice, no message", {{401, ""}}, Fail("twitch.answered", {{"status", "401"}}), true},
      {"500 not JSON", {{500, "<html>"}}, Fail("twitch.answered", {{"status", "500"}}), false},
      {"503 with an empty message",
       {{503, R"({"status":503,"message":""})"}},
       Fail("twitch.answered", {{"status", "503"}}),
       false},
      {"400 with a message",
       {{400, R"({"error":"Bad Request","message":"missing id"})"}},
       Fail("twitch.message", {{"message", "missing id"}}),
       false},
  };
  for (const auto& c : cases) {
    TwitchOnLoopback t;
    // "r1" must work here, so that a 401 case gets past the renewal and reports the second 401,
    // not a failed refresh.
    t.twitch.accept("x", "r1");
    // A 401 case lists one answer but makes two requests; the fake goes on giving the last answer
    // it has.
    t.twitch.server().answer_in_turn("GET", "/helix/x", c.answers);
    records::Auth auth = signed_in();
    EXPECT_EQ(twitch_request(t.api, nullptr, "cid", auth, "GET", "x"), std::unexpected(c.error)) << c.name;
    EXPECT_EQ(auth.access != "a1", c.renewed) << c.name;
    EXPECT_EQ(t.twitch.server().requests_to("GET", "/helix/x").size(), c.renewed ? 2u : 1u) << c.name;
  }
}

TEST(Helix, AFailedRenewalLeavesTheCredentialsAndMakesNoSecondRequest) {
  TwitchOnLoopback t;  // r1 is not a refresh token the fake knows
  records::Auth auth = signed_in();
  EXPECT_EQ(twitch_request(t.api, nullptr, "cid", auth, "GET", "users"),
            std::unexpected(Fail("twitch.login_expired")));
  // Compares the whole record, so a failed renewal may neither clear a token nor store half of a
  // new pair.
  EXPECT_EQ(auth, signed_in());
  EXPECT_EQ(t.twitch.server().requests_to("GET", "/helix/users").size(), 1u);
}

TEST(Helix, ARefusedRefreshIsAskedOnceAndThenNeverAgainUntilANewSignIn) {
  struct Case {
    const char* name;
    int status;
    bool dead;  // the sign-in is over: no second refresh
  } cases[] = {
      {"400, Twitch's invalid refresh token", 400, true},
      {"401", 401, true},
      {"500 is Twitch's trouble, not the token's", 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwitchOnLoopback t;
    // The refusals for "r1", then a new sign-in's refresh works.
    const CannedAnswer refusal{c.status, R"({"status":400,"message":"Invalid refresh token"})"};
    // A 400 or 401 is queued once because "r1" must not be asked again; a second ask would use up
    // the success meant for "r-new" and the test would fail. A 500 is queued three times, once for
    // each round of the loop.
    std::vector<CannedAnswer> answers(c.dead ? 1 : 3, refusal);
    answers.push_back({200, R"({"access_token":"access-x","refresh_token":"refresh-x"})"});
    t.twitch.server().answer_in_turn("POST", "/oauth2/token", answers);
    t.twitch.accept("access-x", "refresh-x");
    int hooks = 0;
    // Counts how often the hook runs: once when the refusal is first learned, not again in the
    // later rounds that are stopped by it, and not at all for a 500.
    t.api.refused->on_refused([&] { ++hooks; });
    for (int i = 0; i < 3; ++i) {
      // Starting each round from the original credentials shows that the refusal is remembered by
      // the api and not by a changed `auth`.
      records::Auth auth = signed_in();
      EXPECT_EQ(twitch_request(t.api, nullptr, "cid", auth, "GET", "users"),
                std::unexpected(Fail("twitch.login_expired")));
    }
    EXPECT_EQ(t.twitch.server().requests_to("POST", "/oauth2/token").size(), c.dead ? 1u : 3u);
    EXPECT_EQ(refresh_refused(t.api, "r1"), c.dead);
    EXPECT_EQ(hooks, c.dead ? 1 : 0);
    // Copies of the api share what was refused; a new sign-in's refresh token is asked again.
    const TwitchApi copy = t.api;
    EXPECT_EQ(refresh_refused(copy, "r1"), c.dead);
    // The fake does not accept "a-stale", so this request also meets a 401 and has to refresh, now
    // with a token that was never refused.
    records::Auth fresh = signed_in("a-stale");
    fresh.refresh = "r-new";
    EXPECT_TRUE(twitch_request(copy, nullptr, "cid", fresh, "GET", "users"));
    EXPECT_EQ(fresh.access, "access-x");
  }
}

TEST(ChatMessage, OnlyTheWriteScopeAndABroadcasterAllowIt) {
  TwitchOnLoopback t;
  t.twitch.accept("a1", "r1");
  // Each change on its own must stop the message. The scope is matched exactly, so a leading space
  // or other letter case does not count as the write scope.
  for (auto change : std::initializer_list<void (*)(records::Auth&)>{
           [](records::Auth& a) { a.scopes = {" user:write:chat"}; },
           [](records::Auth& a) { a.scopes = {"User:Write:Chat"}; },
           [](records::Auth& a) { a.broadcaster_id.clear(); },
       }) {
    records::Auth auth = signed_in();
    change(auth);
    EXPECT_EQ(send_chat_message(t.api, nullptr, "cid", auth, "hi"), false);
  }
  // The access token would have been accepted, so the empty list shows that the check is made
  // before any request.
  EXPECT_TRUE(t.twitch.server().requests().empty());
}

TEST(ChatMessage, TheTextIsCutAt450CharactersNeverInsideOne) {
  TwitchOnLoopback t;
  t.twitch.accept("a1", "r1");
  std::string text(449, 'a');
  text += "\xd0\x96\xd0\x96";  // the 450th and 451st characters are two bytes each
  records::Auth auth = signed_in();
  EXPECT_EQ(send_chat_message(t.api, nullptr, "cid", auth, text), true);
  const auto posts = t.twitch.server().requests_to("POST", "/helix/chat/messages");
  ASSERT_EQ(posts.size(), 1u);
  // The text kept is 450 characters but 451 bytes: 449 letters of one byte and one of two. A cut
  // at 450 bytes would have split that last letter. The signed-in account is both broadcaster and
  // sender.
  EXPECT_EQ(posts[0].body, R"({"broadcaster_id":"4711","message":")" + std::string(449, 'a') + "\xd0\x96" +
                               R"(","sender_id":"4711"})");
  // A text shorter than the limit comes back whole.
  EXPECT_EQ(first_characters("ab", 5), "ab");
}

}  // namespace
}  // namespace zt::twitch_auth
