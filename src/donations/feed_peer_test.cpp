// The donation connection against an independent Socket.IO 2 server (npm socket.io@2) over TLS on
// loopback, with a certificate authority made for the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>

#include "../../tests/peers/peer_process.hpp"
#include "codec/json/writer.hpp"
#include "donations/connection.hpp"
#include "donations/handling.hpp"
#include "platform/linux/system_clock.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::donations {
namespace {

using namespace std::chrono_literals;

class Recorder {
 public:
  DonationSink sink() {
    return [this](const DonationEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      changed_.notify_all();
    };
  }
  // Waits until `count` events of kind T have arrived.
  template <typename T>
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_locked<T>() >= count; });
  }
  template <typename T>
  std::vector<T> all() {
    std::lock_guard lock(mutex_);
    std::vector<T> out;
    for (const auto& e : events_) {
      if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }

 private:
  template <typename T>
  std::size_t count_locked() {
    std::size_t n = 0;
    for (const auto& e : events_) n += std::holds_alternative<T>(e);
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DonationEvent> events_;
};

std::string command(const json::Value& v) {
  return json::json_value_to_string(v);
}

json::Value emit_donation(json::Value payload) {
  json::Value c = json::Value::object();
  c.set("emit", "donation");
  json::Value args = json::Value::array();
  args.push(std::move(payload));
  c.set("args", std::move(args));
  return c;
}

json::Value raw(std::string text) {
  json::Value c = json::Value::object();
  c.set("raw", std::move(text));
  return c;
}

json::Value flag(std::string_view name, json::Value v = true) {
  json::Value c = json::Value::object();
  c.set(name, std::move(v));
  return c;
}

class FeedPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::i18n_reset_for_tests();
    ASSERT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({
      "net": {"retry_in": "{error}; retrying in {seconds} s"},
      "alerts": {"widget_off": "the server turned the widget off",
                 "closed": "the server closed the connection", "silent": "the server stopped answering"}})"));
    char tmpl[] = "/tmp/zt-feed-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    peer_ = std::make_unique<zt::testing::PeerProcess>(
        std::vector<std::string>{"/usr/bin/node",
                                 zt::testing::source_dir() + "/tests/peers/socketio_server.cjs", "--tls",
                                 dir_, "--ping-interval", "1000"},
        "PORT");
    ASSERT_NE(peer_->value("PORT"), "") << "is socket.io installed (npm ci)?";
    endpoint_ = FeedEndpoint{"localhost", static_cast<std::uint16_t>(std::stoi(peer_->value("PORT"))),
                             peer_->value("CA")};
  }
  void TearDown() override {
    peer_.reset();
    std::filesystem::remove_all(dir_);
    i18n::i18n_reset_for_tests();
  }

  // Sends a command and waits for the peer to have carried it out.
  void tell(const json::Value& c) {
    peer_->send_line(command(c));
    ASSERT_TRUE(peer_->wait_value("DONE", std::to_string(++commands_)));
  }

  std::string dir_;
  std::unique_ptr<zt::testing::PeerProcess> peer_;
  FeedEndpoint endpoint_;
  int commands_ = 0;
  platform::SystemClock clock_;
  // A short read keeps stop checks quick; back-off seconds are 20 ms long here.
  SessionTimings timings_{.handshake = 5000ms, .read = 100ms, .max_message = 1u << 20};
  BackoffTimings backoff_{.second = 20ms, .long_attempt = 60000ms};
};

TEST_F(FeedPeer, JoinsReceivesDonationsAndRecoversFromEveryBreak) {
  Recorder rec;
  DonationConnection connection([] { return std::string("widget-token"); }, rec.sink(),
                                feed_session(endpoint_, timings_, clock_), clock_, backoff_);
  connection.restart();
  ASSERT_TRUE(peer_->wait_value("JOIN", "1 widget-token minor"));
  ASSERT_TRUE(rec.wait_for<DonationStatus>(2));
  EXPECT_EQ(rec.all<DonationStatus>()[1], (DonationStatus{"online", ""}));

  // The feed's usual form: the alert as a JSON text inside the event, Cyrillic included.
  json::Value alert = json::Value::object();
  alert.set("alert_type", "1");
  alert.set("id", 501);
  alert.set("username", "Маша");
  alert.set("message", "прыгни выше");
  alert.set("amount", "150.50");
  alert.set("currency", "RUB");
  tell(emit_donation(json::json_value_to_string(alert)));
  ASSERT_TRUE(rec.wait_for<DonationAlert>(1));
  auto got = rec.all<DonationAlert>()[0];
  EXPECT_EQ(got.id, "501");
  EXPECT_EQ(got.username, "Маша");
  EXPECT_EQ(got.message, "прыгни выше");
  EXPECT_EQ(got.amount, 150.5);

  // Our Engine.IO pings reach the server (every second here) and its pongs keep us up; a
  // WebSocket-level ping is answered below the feed.
  ASSERT_TRUE(peer_->wait_value("PINGS", "1", 3000ms));
  tell(flag("wsping"));

  // Broken or unwanted frames change nothing: no alert, no reconnect.
  json::Value infinite = alert;
  infinite.set("amount", "Infinity");
  json::Value overflow = alert;
  overflow.set("amount", "1e999");
  for (const auto& c : {raw("42["), raw("42[\"donation\",\"{bad\"]"), raw("0{bad"), raw("43"), raw("2"),
                        raw("40"), raw("\xd0\x9f"), emit_donation(json::json_value_to_string(infinite)),
                        emit_donation(overflow), emit_donation("not json"), flag("big", 300000)}) {
    tell(c);
  }
  // Still the same connection: the next good donation arrives as the second alert, an object this time.
  alert.set("id", 502);
  tell(emit_donation(alert));
  ASSERT_TRUE(rec.wait_for<DonationAlert>(2));
  EXPECT_EQ(rec.all<DonationAlert>()[1].id, "502");
  EXPECT_EQ(peer_->value("CONNECTED"), "1");

  // The widget switched off: retry after 1 s, then a fresh connection and a fresh join.
  tell(flag("off"));
  ASSERT_TRUE(peer_->wait_value("JOIN", "2 widget-token minor"));
  // A dropped connection: the back-off doubles.
  tell(flag("drop"));
  ASSERT_TRUE(peer_->wait_value("JOIN", "3 widget-token minor"));
  // A message over the size limit ends the attempt too.
  tell(flag("big", 2 << 20));
  ASSERT_TRUE(peer_->wait_value("JOIN", "4 widget-token minor"));
  ASSERT_TRUE(rec.wait_for<DonationStatus>(11));

  auto statuses = rec.all<DonationStatus>();
  std::vector<std::string> states;
  for (const auto& s : statuses) states.push_back(s.state);
  const std::vector<std::string> want = {"connecting", "online", "retry", "connecting", "online", "retry",
                                         "connecting", "online", "retry", "connecting", "online"};
  EXPECT_EQ(states, want);
  EXPECT_EQ(statuses[2].detail, "the server turned the widget off; retrying in 1 s");
  EXPECT_TRUE(statuses[5].detail.ends_with("; retrying in 2 s")) << statuses[5].detail;
  EXPECT_TRUE(statuses[8].detail.ends_with("; retrying in 4 s")) << statuses[8].detail;
  EXPECT_EQ(rec.all<DonationAlert>().size(), 2u);
}

// The whole road from the feed to the effects queue: a price match presses its key, a trigger word
// does too, and a donation the feed repeats is dropped.
TEST_F(FeedPeer, DonationsFromTheFeedReachTheQueueOnce) {
  records::Config config;
  config.game = "";
  config.ai.cooldown_s = 0;
  records::AiAction priced;
  priced.id = "jump";
  priced.enabled = true;
  priced.amount_on = true;
  priced.min_amount = 100;
  priced.code = "Space";
  records::AiAction worded = priced;
  worded.id = "crouch";
  worded.amount_on = false;
  worded.min_amount = 10;
  worded.words = "присядь, crouch";
  worded.code = "KeyC";
  config.ai.custom = {priced, worded};

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> queued;
  ai::AiState ai_state("/nonexistent");
  ai::AiServices game{
      ai_state, [](std::string_view, const std::string&) {}, [] { return std::string(); },
      [&](const records::Config&, records::Rule rule, const std::string& who, std::uint32_t, bool) {
        std::lock_guard lock(mutex);
        queued.push_back(rule.id + " " + who);
        changed.notify_all();
      }};
  MatcherServices matcher{game, {}, {}};
  DonationHandlerServices handler{
      game.log, {}, [&] { return std::make_shared<const records::Config>(config); }, {}, {}, matcher};
  SeenIds seen(kSeenDonationIds);
  Recorder statuses;
  DonationSink sink = [&](const DonationEvent& e) {
    on_donation_event(
        e,
        [&](const std::string& state, const std::string& detail) {
          statuses.sink()(DonationStatus{state, detail});
        },
        [&](const DonationAlert& a) { handle_donation(handler, seen, a); });
  };
  DonationConnection connection([] { return std::string("tok"); }, sink,
                                feed_session(endpoint_, timings_, clock_), clock_, backoff_);
  connection.restart();
  ASSERT_TRUE(peer_->wait_value("JOIN", "1 tok minor"));

  auto donation = [](int id, const char* amount, const char* message) {
    json::Value a = json::Value::object();
    a.set("alert_type", 1);
    a.set("id", id);
    a.set("username", "Дима");
    a.set("amount", amount);
    a.set("message", message);
    return emit_donation(json::json_value_to_string(a));
  };
  tell(donation(900, "100", ""));
  tell(donation(900, "100", ""));
  tell(donation(901, "15", "Присядь!"));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return queued.size() >= 2; }));
  EXPECT_EQ(queued, (std::vector<std::string>{"key-jump Дима", "key-crouch Дима"}));
}

TEST_F(FeedPeer, AnUntrustedServerIsOffline) {
  FeedEndpoint untrusted = endpoint_;
  untrusted.extra_ca_file.clear();
  auto end = donation_alerts_session(
      "t", [] { return true; }, [](const DonationEvent&) { ADD_FAILURE() << "no event expected"; }, untrusted,
      timings_, clock_);
  EXPECT_FALSE(end.stopped);
  // The kind of failure, without the service's name: the feed's line around it names that.
  EXPECT_FALSE(end.error.empty());
  EXPECT_EQ(end.error.find("DonationAlerts"), std::string::npos) << end.error;
}

TEST_F(FeedPeer, AStopEndsTheSessionWithinOneRead) {
  std::atomic<bool> go_on{true};
  std::thread stopper([&] {
    peer_->wait_value("JOIN", "1 t minor");
    go_on = false;
  });
  auto end = donation_alerts_session(
      "t", [&] { return go_on.load(); }, [](const DonationEvent&) {}, endpoint_, timings_, clock_);
  stopper.join();
  EXPECT_TRUE(end.stopped);
  EXPECT_TRUE(peer_->wait_value("GONE", "1"));
}

}  // namespace
}  // namespace zt::donations
