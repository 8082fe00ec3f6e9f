/*
 * Drives FeedProtocol with literal frames and made-up times and checks the FeedOutput of each
 * step, so no socket or waiting is involved. The first tests cover the open packet, the ping and
 * silence timing and the join; the later ones cover event frames that yield an alert, report a
 * lost donation or are cut short. Comparing with an empty FeedOutput asserts that a step asked for
 * nothing at all, in any field.
 */
#include "donations/feed_protocol.hpp"

#include <gtest/gtest.h>

namespace zt::donations {
namespace {

using namespace std::chrono_literals;

// A fixed start: each test adds durations to it, and the real clock is never read.
const FeedClock::time_point t0{};

TEST(FeedProtocol, OpenPacketSetsThePingInterval) {
  struct Case {
    const char* open;
    std::uint64_t want;
  };
  // 999 and 1000 stand on either side of the smallest accepted interval. The last case is the
  // largest 64-bit value and is taken as it is, because there is no upper limit.
  const Case cases[] = {
      {R"(0{"sid":"a","pingInterval":10000,"pingTimeout":5000})", 10000},
      {R"(0{"sid":"a"})", 25000},
      {R"(0{"pingInterval":10000.0})", 25000},
      {R"(0{"pingInterval":-5})", 25000},
      {R"(0{"pingInterval":"10000"})", 25000},
      {R"(0{"pingInterval":999})", 25000},
      {R"(0{"pingInterval":1000})", 1000},
      {"0not json", 25000},
      {"0", 25000},
      {R"(0{"pingInterval":18446744073709551615})", 18446744073709551615u},
  };
  for (const auto& c : cases) {
    FeedProtocol p("tok", t0);
    (void)p.on_text(c.open, t0);
    EXPECT_EQ(p.ping_interval_ms(), c.want) << c.open;
  }
}

TEST(FeedProtocol, PingsEveryIntervalAndGivesUpAfterThreeSilentOnes) {
  FeedProtocol p("tok", t0);
  (void)p.on_text(R"(0{"pingInterval":10000})", t0);
  // 9999 ms is one short of the interval. The ping at 10000 then restarts the count, so 19999 is
  // again one short.
  EXPECT_EQ(p.before_read(t0 + 9999ms), FeedOutput{});
  EXPECT_EQ(p.before_read(t0 + 10000ms).send, std::vector<std::string>{"2"});
  EXPECT_TRUE(p.before_read(t0 + 19999ms).send.empty());
  EXPECT_EQ(p.before_read(t0 + 20000ms).send, std::vector<std::string>{"2"});
  // A pong counts as heard, so silence is measured from it.
  (void)p.on_text("3", t0 + 20001ms);
  // 50001 is 30000 ms after the pong at 20001, exactly three intervals and so not yet silent. The
  // last ping was at 20000, so another is due. One millisecond later the silence is 30001 and the
  // attempt ends.
  auto quiet = p.before_read(t0 + 50001ms);
  EXPECT_EQ(quiet.send, std::vector<std::string>{"2"});
  EXPECT_TRUE(quiet.end_key.empty());
  EXPECT_EQ(p.before_read(t0 + 50002ms).end_key, "alerts.silent");

  // An absurd interval never pings and is never silent, without overflowing.
  FeedProtocol q("tok", t0);
  (void)q.on_text(R"(0{"pingInterval":18446744073709551615})", t0);
  // A hundred years is about 3.15e12 ms, far below the interval. In nanoseconds it is about
  // 3.15e18, which still fits a signed 64-bit count.
  EXPECT_EQ(q.before_read(t0 + std::chrono::hours(24 * 365 * 100)), FeedOutput{});
}

TEST(FeedProtocol, JoinsOnceOnTheFirstConnect) {
  // The quote in the token shows that the join frame escapes it.
  FeedProtocol p("ab\"c", t0);
  auto first = p.on_text("40", t0);
  EXPECT_EQ(first.send, std::vector<std::string>{R"(42["add-user",{"token":"ab\"c","type":"minor"}])"});
  EXPECT_TRUE(first.online);
  EXPECT_TRUE(p.joined());
  // The second "40" is stopped by the joined flag; "40/x" is not the exact text "40" and matches
  // no branch.
  EXPECT_EQ(p.on_text("40", t0), FeedOutput{});
  EXPECT_EQ(p.on_text("40/x", t0), FeedOutput{});
}

TEST(FeedProtocol, FramesThatEndOrAreIgnored) {
  for (const char* off : {"41", "1"}) {
    FeedProtocol p("t", t0);
    EXPECT_EQ(p.on_text(off, t0).end_key, "alerts.widget_off") << off;
  }
  // "410" and "41x" show that the disconnect packet is compared whole, not by prefix. "42" does
  // reach the event branch, but its empty JSON gives neither an alert nor a dropped donation.
  for (const char* ignored : {"", "3", "2", "5", "6", "410", "41x", "4", "42", "43[]", "\xff"}) {
    FeedProtocol p("t", t0);
    EXPECT_EQ(p.on_text(ignored, t0), FeedOutput{}) << ignored;
  }
}

TEST(FeedProtocol, DonationEvents) {
  const std::string alert = R"({"alert_type":"1","id":7,"username":"Петя","amount":"300","currency":"RUB"})";
  // Escaping the quotes alone makes a valid JSON string here, because the alert holds no
  // backslashes or control characters.
  std::string as_string;
  for (char c : alert) {
    if (c == '"') as_string += '\\';
    as_string += c;
  }
  struct Case {
    std::string frame;
    bool yields;
  };
  // The same alert is accepted as an object, as a string and with a further argument behind it. It
  // is refused under another event name, or when text follows the closing bracket.
  const Case cases[] = {
      {R"(42["donation",)" + alert + "]", true},
      {R"(42["donation",")" + as_string + R"("])", true},
      {R"(42["donation",")" + as_string + R"(","more"])", true},
      {R"(42["donation"])", false},
      {R"(42["donation","not json"])", false},
      {R"(42["donation",null])", false},
      {R"(42["other",)" + alert + "]", false},
      {R"(42[7,)" + alert + "]", false},
      {R"(42[])", false},
      {R"(42{"donation":1})", false},
      {R"(42["donation",)" + alert + "] trailing", false},
      {R"(42["donation",{"alert_type":"1","amount":"Infinity"}])", false},
  };
  for (const auto& c : cases) {
    FeedProtocol p("t", t0);
    auto out = p.on_text(c.frame, t0);
    EXPECT_EQ(out.alert.has_value(), c.yields) << c.frame;
    // Whether or not it yields an alert, an event frame must not send, report "online" or end the
    // attempt. `dropped` is left out because some of these frames do set it.
    EXPECT_TRUE(out.send.empty() && !out.online && out.end_key.empty()) << c.frame;
    if (out.alert) {
      EXPECT_EQ(out.alert->id, "7");
      EXPECT_EQ(out.alert->username, "Петя");
      EXPECT_EQ(out.alert->amount, 300.0);
    }
  }
}

// A donation that arrives but cannot be read is not handled, and is told with its donor and why.
TEST(FeedProtocol, AnUnreadableDonationIsToldNotLost) {
  struct Case {
    std::string frame;
    std::optional<DroppedDonation> dropped;
  };
  // Ann's frame fails as a whole on the lone surrogate, so her name is picked from the raw frame.
  // Bo's frame parses but the JSON inside its string does not, so his name comes from the inner
  // text. Cy's and Di's alerts parse and only lack a usable amount.
  const Case cases[] = {
      {R"(42["donation",{"alert_type":"1","username":"Ann","amount":"100","message":"hi \ud800"}])",
       DroppedDonation{"Ann", Fail("alerts.drop_unreadable")}},
      {R"(42["donation","{\"alert_type\":\"1\",\"username\":\"Bo\",\"amount\":1e999}"])",
       DroppedDonation{"Bo", Fail("alerts.drop_unreadable")}},
      {R"(42["donation",{"alert_type":"1","username":"Cy","message":"no amount"}])",
       DroppedDonation{"Cy", Fail("alerts.drop_no_amount")}},
      {R"(42["donation",{"alert_type":"1","username":"Di","amount":"Infinity"}])",
       DroppedDonation{"Di", Fail("alerts.drop_no_amount")}},
      // Not donations: nothing to tell.
      {R"(42["donation",{"alert_type":"4","username":"Ed"}])", std::nullopt},
      {R"(42["other",{"alert_type":"1"}])", std::nullopt},
      {R"(42["donation",{"alert_type":"1","username":"Fi","amount":"5"}])", std::nullopt},
  };
  for (const auto& c : cases) {
    FeedProtocol p("t", t0);
    auto out = p.on_text(c.frame, t0);
    ASSERT_EQ(out.dropped.has_value(), c.dropped.has_value()) << c.frame;
    if (!c.dropped) continue;
    EXPECT_FALSE(out.alert) << c.frame;
    EXPECT_EQ(out.dropped->who, c.dropped->who) << c.frame;
    // Only the key is compared, since the expected values carry no error argument; its wording is
    // the reader's own, so below it just has to be non-empty.
    EXPECT_EQ(out.dropped->why.key, c.dropped->why.key) << c.frame;
    if (c.dropped->why.key == "alerts.drop_unreadable") {
      EXPECT_FALSE(out.dropped->why.arg("error").empty());
    }
  }
}

// A frame cut anywhere is a different, broken frame: none of the cuts may yield an alert or end the
// attempt, and the whole frame still does yield one afterwards.
TEST(FeedProtocol, EveryCutOfAnEventFrameIsHarmless) {
  const std::string frame =
      R"(42["donation","{\"alert_type\":\"1\",\"id\":\"9\",\"message\":\"тп на базу\",\"amount\":100}"])";
  // One object takes all the cuts and then the whole frame, which shows that a broken frame leaves
  // nothing behind that spoils the next.
  FeedProtocol p("t", t0);
  // The cuts go byte by byte, so some split a Cyrillic letter and give invalid UTF-8. The full
  // length is left out, as it is the good frame.
  for (std::size_t cut = 0; cut < frame.size(); ++cut) {
    auto out = p.on_text(std::string_view(frame).substr(0, cut), t0);
    EXPECT_FALSE(out.alert) << cut;
    EXPECT_TRUE(out.end_key.empty()) << cut;
  }
  auto whole = p.on_text(frame, t0);
  ASSERT_TRUE(whole.alert);
  EXPECT_EQ(whole.alert->message, "тп на базу");
}

}  // namespace
}  // namespace zt::donations
