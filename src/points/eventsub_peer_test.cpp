// The EventSub session and its loop against an independent WebSocket server over TLS
// (tests/peers/eventsub_peer.py on Python's websockets), with Helix on the fake Twitch server.
#include <gtest/gtest.h>

#include "../../tests/peers/peer_process.hpp"
#include "codec/json/writer.hpp"
#include "points/eventsub.hpp"
#include "points/eventsub_subscription.hpp"
#include "points/testing/points_fixture.hpp"

namespace zt::points {
namespace {

using namespace std::chrono_literals;
using testing::points_action;
using testing::PointsFixture;

std::string message(std::string_view id, std::string_view type, std::string_view payload) {
  return R"({"metadata":{"message_id":")" + std::string(id) + R"(","message_type":")" + std::string(type) +
         R"(","message_timestamp":"2023-11-14T22:13:20Z"},"payload":)" + std::string(payload) + "}";
}
std::string welcome(std::string_view id, std::string_view session, std::string_view keepalive_member = "") {
  return message(id, "session_welcome",
                 R"({"session":{"id":")" + std::string(session) + R"(","status":"connected")" +
                     std::string(keepalive_member) + "}}");
}
std::string notification(std::string_view id, std::string_view type, std::string_view event) {
  return message(id, "notification",
                 R"({"subscription":{"id":"sub","type":")" + std::string(type) +
                     R"(","version":"1"},"event":)" + std::string(event) + "}");
}
std::string redemption(std::string_view message_id, std::string_view id) {
  return notification(message_id, "channel.channel_points_custom_reward_redemption.add",
                      R"({"broadcaster_user_id":"42","id":")" + std::string(id) +
                          R"(","user_name":"Viewer","reward":{"id":"r1","title":"Jump","cost":10}})");
}
std::string follow(std::string_view id, std::string_view who = "F") {
  return notification(id, "channel.follow",
                      R"({"broadcaster_user_id":"42","user_name":")" + std::string(who) + R"("})");
}

struct EventSubPeerTest : ::testing::Test {
  EventSubPeerTest() : f(true) {
    f.change([](records::Config& c) { c.ai.custom = {points_action("jump", "r1")}; });
    f.eventsub_url = "wss://127.0.0.1:" + peer.value("PORT") + "/ws";
    f.eventsub_ca = peer.value("CA");
    f.flags.poll_started = true;  // the poll has tests of its own
    f.start();
    restart_points(*f.app);
  }
  ~EventSubPeerTest() override { f.stop(); }
  void send(const std::string& text) { peer.send_line("send " + text); }
  void send_on(int connection, const std::string& text) {
    peer.send_line("sendto " + std::to_string(connection) + " " + text);
  }
  // Who followed, in the order the events were handed on.
  std::vector<std::string> followers() {
    std::lock_guard lock(f.mutex);
    std::vector<std::string> out;
    for (const auto& [type, event] : f.twitch_events) {
      const json::Value* who = event.find("user_name");
      out.push_back(who != nullptr && who->is_string() ? who->as_string() : "?");
    }
    return out;
  }
  bool status_seen(const std::string& status, long times = 1) {
    return f.wait([&] { return std::ranges::count(f.statuses, status) >= times; });
  }
  bool events_seen(std::size_t n) {
    return f.wait([&] { return f.twitch_events.size() >= n; });
  }
  std::size_t subscriptions() {
    return f.twitch.server().requests_to("POST", "/helix/eventsub/subscriptions").size();
  }
  // Lets `seconds` of back-off pass on the fake clock, one 100 ms slice at a time.
  void pass(int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      ASSERT_TRUE(f.fake_clock.await_waiting(1));
      f.fake_clock.advance(100ms);
    }
  }
  std::string retry(const std::string& why, int seconds) {
    return "retry|" + i18n::tr("net.retry_in", {{"error", why}, {"seconds", seconds}});
  }

  platform::fake::TempDir dir;
  zt::testing::PeerProcess peer{
      {"/usr/bin/python3", zt::testing::source_dir() + "/tests/peers/eventsub_peer.py", "--tls",
       dir.path().string()},
      "PORT"};
  PointsFixture f;
};

TEST_F(EventSubPeerTest, AWelcomeSubscribesAndNotificationsAreHandedOnOnce) {
  ASSERT_TRUE(peer.wait_value("CONNECTED", "1"));
  EXPECT_TRUE(status_seen("connecting|"));
  send(welcome("w1", "S1", R"(,"keepalive_timeout_seconds":10)"));
  ASSERT_TRUE(status_seen("online|"));
  ASSERT_EQ(subscriptions(), 1u);
  const std::string body = f.twitch.server().requests_to("POST", "/helix/eventsub/subscriptions")[0].body;
  EXPECT_NE(body.find(R"("type":"channel.channel_points_custom_reward_redemption.add")"), std::string::npos);
  EXPECT_NE(body.find(R"("condition":{"broadcaster_user_id":"42"})"), std::string::npos);
  EXPECT_NE(body.find(R"("transport":{"method":"websocket","session_id":"S1"})"), std::string::npos);
  EXPECT_EQ(f.event_subscriptions, (std::vector<std::string>{"S1|42"}));

  send(redemption("n1", "red-1"));
  send(redemption("n1", "red-1"));  // the same message again
  send(redemption("n2", "red-1"));  // the same redemption in a new message
  // Bad input: none of it fires or ends the session.
  send("not json at all");
  peer.send_line("binary 10");
  for (std::string_view event :
       {"null", "[]", "5", "\"s\"", "true", "{}", R"({"id":7,"reward":{"id":["r1"]}})"})
    send(notification("bad-" + std::string(event), "channel.channel_points_custom_reward_redemption.add",
                      event));
  send(follow("n3"));
  ASSERT_TRUE(events_seen(1));
  EXPECT_EQ(f.queued_count(), 1u);
  EXPECT_EQ(f.twitch_events[0].first, "channel.follow");
  EXPECT_EQ(json::json_value_to_string(f.twitch_events[0].second),
            R"({"broadcaster_user_id":"42","user_name":"F"})");
}

TEST_F(EventSubPeerTest, ARefusedSubscriptionEndsTheSessionAndIsRetried) {
  f.twitch.server().answer("POST", "/helix/eventsub/subscriptions", 409,
                           R"({"error":"Conflict","status":409,"message":"subscription already exists"})");
  ASSERT_TRUE(peer.wait_value("CONNECTED", "1"));
  send(welcome("w1", "S1", R"(,"keepalive_timeout_seconds":10)"));
  ASSERT_TRUE(f.wait([&] {
    return std::ranges::any_of(f.statuses, [](const std::string& s) {
      return s.starts_with("retry|") && s.find("subscription already exists") != std::string::npos;
    });
  })) << ::testing::PrintToString(f.statuses);
  const std::string line =
      *std::ranges::find_if(f.statuses, [](const std::string& s) { return s.starts_with("retry|"); });
  // The feed's "subscribing failed" text, with Twitch's own words in it.
  const std::string text = points_subscribe_failed_text("@");
  EXPECT_NE(line.find(text.substr(0, text.find('@'))), std::string::npos) << line;
  EXPECT_EQ(std::ranges::count(f.statuses, "online|"), 0);
  // The session went; the next one is tried after the back-off.
  ASSERT_TRUE(peer.wait_value("GONE", "1"));
  pass(1);
  ASSERT_TRUE(peer.wait_value("CONNECTED", "2"));
}

TEST_F(EventSubPeerTest, SilenceBeyondTheKeepAliveEndsTheSession) {
  ASSERT_TRUE(peer.wait_value("CONNECTED", "1"));
  // Before the welcome the limit is 40 s.
  f.fake_clock.advance(40s);
  send(follow("a"));
  ASSERT_TRUE(events_seen(1));
  send(welcome("w1", "S1", R"(,"keepalive_timeout_seconds":10)"));
  ASSERT_TRUE(status_seen("online|"));
  f.fake_clock.advance(20s);
  send(follow("b"));
  ASSERT_TRUE(events_seen(2));
  // Pings are not Twitch talking.
  f.fake_clock.advance(20s);
  peer.send_line("ping");
  ASSERT_TRUE(peer.wait_value("PONGED", "1"));
  f.fake_clock.advance(1ms);
  ASSERT_TRUE(status_seen(retry(i18n::tr("points.silent"), 1)));
  ASSERT_TRUE(peer.wait_value("GONE", "1"));
}

TEST_F(EventSubPeerTest, ReconnectsRevocationsAndCloses) {
  ASSERT_TRUE(peer.wait_value("CONNECTED", "1"));
  send(welcome("w1", "S1"));
  ASSERT_TRUE(status_seen("online|"));
  // Another host is not followed; the session goes on.
  send(message("r-away", "session_reconnect",
               R"({"session":{"reconnect_url":"wss://localhost:)" + peer.value("PORT") + R"(/ws"}})"));
  send(follow("f1"));
  ASSERT_TRUE(events_seen(1));
  // The same host: at once, on the endpoint's port, and without subscribing again.
  send(
      message("r-here", "session_reconnect", R"({"session":{"reconnect_url":"wss://127.0.0.1/ws?second"}})"));
  ASSERT_TRUE(peer.wait_value("CONNECTED", "2"));
  EXPECT_TRUE(peer.wait_value("PATH_2", "/ws?second"));
  ASSERT_TRUE(status_seen("connecting|", 2));
  send(welcome("w2", "S2"));
  ASSERT_TRUE(status_seen("online|", 2));
  EXPECT_EQ(subscriptions(), 1u);
  EXPECT_EQ(f.event_subscriptions.size(), 1u);

  // A revocation ends it; the next session is a fresh one on the default URL and subscribes.
  send(message("v", "revocation", R"({"subscription":{"status":"authorization_revoked"}})"));
  ASSERT_TRUE(status_seen(retry("Twitch revoked the subscription: authorization_revoked", 1)));
  pass(1);
  ASSERT_TRUE(peer.wait_value("CONNECTED", "3"));
  EXPECT_TRUE(peer.wait_value("PATH_3", "/ws"));
  send(welcome("w3", "S3"));
  ASSERT_TRUE(status_seen("online|", 3));
  EXPECT_EQ(subscriptions(), 2u);

  peer.send_line("close");
  ASSERT_TRUE(status_seen(retry(i18n::tr("points.closed"), 2)));
  pass(2);
  ASSERT_TRUE(peer.wait_value("CONNECTED", "4"));
  // A 16 MiB frame is not EventSub: the session ends on its header and the back-off goes on. (Only
  // the header is sent: producing the payload cost the peer seconds on a loaded machine.)
  peer.send_line("bighead 16777216");
  ASSERT_TRUE(f.wait([&] {
    return std::ranges::count_if(f.statuses, [](const std::string& s) {
             return s.starts_with("retry|") && s.contains("too large") && s.ends_with("retrying in 4\u00A0s");
           }) == 1;
  }));
  EXPECT_EQ(f.queued_count(), 0u);

  // Nothing wants the feed any more: the loop ends.
  f.change([](records::Config& c) { c.ai.custom.clear(); });
  restart_points(*f.app);
  ASSERT_TRUE(peer.wait_value("GONE", "4"));
  f.stop();
  EXPECT_EQ(f.statuses.back(), "idle|");
}

TEST_F(EventSubPeerTest, AReconnectKeepsTheOldSocketUntilTheWelcomeAndRepeatsRunOnce) {
  ASSERT_TRUE(peer.wait_value("CONNECTED", "1"));
  send(welcome("w1", "S1"));
  ASSERT_TRUE(status_seen("online|"));
  send(follow("m1", "A"));
  ASSERT_TRUE(events_seen(1));

  send(message("move", "session_reconnect", R"({"session":{"reconnect_url":"wss://127.0.0.1/ws?next"}})"));
  ASSERT_TRUE(peer.wait_value("CONNECTED", "2"));
  // Twitch goes on talking on the old socket until the new one is welcomed: nothing of it is lost.
  send_on(1, follow("m2", "B"));
  ASSERT_TRUE(events_seen(2));
  EXPECT_EQ(peer.value("GONE"), "");
  send_on(2, welcome("w2", "S2"));
  ASSERT_TRUE(status_seen("online|", 2));
  peer.send_line("closeto 1");
  ASSERT_TRUE(peer.wait_value("GONE", "1"));

  // What Twitch sends again on the new session, and after a dirty drop on a fresh one, runs once.
  for (const auto& [id, who] : {std::pair{"m1", "A"}, {"m2", "B"}, {"m3", "C"}}) send_on(2, follow(id, who));
  ASSERT_TRUE(events_seen(3));
  peer.send_line("drop");
  ASSERT_TRUE(f.wait([&] {
    return std::ranges::any_of(f.statuses, [](const std::string& s) { return s.starts_with("retry|"); });
  }));
  ASSERT_TRUE(peer.wait_value("GONE", "2"));
  pass(1);
  ASSERT_TRUE(peer.wait_value("CONNECTED", "3"));
  send(welcome("w3", "S3"));
  ASSERT_TRUE(status_seen("online|", 3));
  for (const auto& [id, who] : {std::pair{"m1", "A"}, {"m3", "C"}, {"m4", "D"}}) send(follow(id, who));
  ASSERT_TRUE(events_seen(4));
  f.stop();
  EXPECT_EQ(followers(), (std::vector<std::string>{"A", "B", "C", "D"}));
}

// Twitch goes on sending on the old socket what it had under way, before and after the new
// session's welcome: each of it fires once, until Twitch closes the old socket or 2 s pass after the
// welcome. A reconnect also asks the poll to look once.
TEST_F(EventSubPeerTest, WhatTheOldSocketCarriesAfterAReconnectFiresOnce) {
  const std::string cheer_type = "channel.cheer";
  const auto cheer = [&](std::string_view id, std::string_view who) {
    return notification(
        id, cheer_type,
        R"({"broadcaster_user_id":"42","bits":100,"user_name":")" + std::string(who) + R"("})");
  };
  for (const bool twitch_closes : {true, false}) {
    SCOPED_TRACE(twitch_closes ? "Twitch closes the old socket" : "2 s pass");
    // The peer numbers its connections over both rounds.
    const int old_one = twitch_closes ? 1 : 3;
    const int new_one = old_one + 1;
    if (!twitch_closes) {
      {
        std::lock_guard lock(f.mutex);
        f.twitch_events.clear();
        f.statuses.clear();
      }
      f.flags.poll_requested = false;
      f.start();
      restart_points(*f.app);
    }
    ASSERT_TRUE(peer.wait_value("CONNECTED", std::to_string(old_one)));
    send_on(old_one, welcome("w1", "S1"));
    ASSERT_TRUE(status_seen("online|"));
    EXPECT_FALSE(f.flags.poll_requested.load()) << "a fresh session is no reconnect";

    send_on(old_one, message("move", "session_reconnect",
                             R"({"session":{"reconnect_url":"wss://127.0.0.1/ws?next"}})"));
    // Written right after the reconnect message, before the new connection is even up.
    send_on(old_one, follow("f1", "A"));
    send_on(old_one, cheer("c1", "Bits1"));
    send_on(old_one, follow("f2", "B"));
    ASSERT_TRUE(peer.wait_value("CONNECTED", std::to_string(new_one)));
    send_on(old_one, follow("f3", "C"));
    ASSERT_TRUE(events_seen(4));
    send_on(new_one, welcome("w2", "S2"));
    ASSERT_TRUE(status_seen("online|", 2));
    EXPECT_TRUE(f.flags.poll_requested.load());
    // After the welcome the old socket is still read; what comes on both runs once.
    send_on(old_one, cheer("c2", "Bits2"));
    send_on(new_one, follow("f3", "C"));
    send_on(old_one, follow("f4", "D"));
    send_on(new_one, follow("f4", "D"));
    ASSERT_TRUE(events_seen(6));
    EXPECT_NE(peer.value("GONE"), std::to_string(old_one)) << "the old socket is kept meanwhile";
    if (twitch_closes) {
      peer.send_line("closeto " + std::to_string(old_one));
    } else {
      f.fake_clock.advance(1999ms);
      send_on(old_one, follow("f5", "E"));
      ASSERT_TRUE(events_seen(7));
      f.fake_clock.advance(1ms);
    }
    ASSERT_TRUE(peer.wait_value("GONE", std::to_string(old_one)));
    // The new session goes on alone.
    send_on(new_one, follow("f6", "F"));
    ASSERT_TRUE(events_seen(twitch_closes ? 7 : 8));
    f.stop();
    std::vector<std::string> expected{"A", "Bits1", "B", "C", "Bits2", "D"};
    if (!twitch_closes) expected.push_back("E");
    expected.push_back("F");
    EXPECT_EQ(followers(), expected);
    std::lock_guard lock(f.mutex);
    EXPECT_EQ(std::ranges::count(f.twitch_events, cheer_type, [](const auto& e) { return e.first; }), 2);
  }
}

// A revocation that comes on the old socket while it is drained ends that socket, not the new
// session: what comes on the new one afterwards is still handed on.
TEST_F(EventSubPeerTest, ARevocationOnTheDrainedOldSocketEndsOnlyThatSocket) {
  ASSERT_TRUE(peer.wait_value("CONNECTED", "1"));
  send(welcome("w1", "S1"));
  ASSERT_TRUE(status_seen("online|"));
  send(message("move", "session_reconnect", R"({"session":{"reconnect_url":"wss://127.0.0.1/ws?next"}})"));
  ASSERT_TRUE(peer.wait_value("CONNECTED", "2"));
  send_on(2, welcome("w2", "S2"));
  ASSERT_TRUE(status_seen("online|", 2));
  send_on(1, message("v", "revocation", R"({"subscription":{"status":"authorization_revoked"}})"));
  ASSERT_TRUE(peer.wait_value("GONE", "1"));
  for (const auto& [id, who] : {std::pair{"m1", "A"}, {"m2", "B"}}) send_on(2, follow(id, who));
  ASSERT_TRUE(events_seen(2));
  f.stop();
  EXPECT_EQ(followers(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(peer.value("CONNECTED"), "2") << "the new session ended and a third one began";
}

}  // namespace
}  // namespace zt::points
