// The chat sources with the real hub thread against the fake relay, and IRC against the independent
// IRC peer (tests/peers/irc_peer.py): the relay takes the streamer's own chat over from IRC and hands
// it back when it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "../../tests/peers/peer_process.hpp"
#include "chat/hub.hpp"
#include "chat/sources.hpp"
#include "codec/json/writer.hpp"
#include "fakes/relay.hpp"
#include "platform/fake/fake_clock.hpp"
#include "platform/fake/fake_sealer.hpp"
#include "platform/fake/temp_dir.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {
namespace {

using namespace std::chrono_literals;

class RelayPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    ASSERT_FALSE(peer_.value("PORT").empty()) << "the IRC peer did not start";
    store_
        .change([](records::Config& c) {
          c.music.enabled = false;
          c.tts.enabled = true;
          c.tts.channel = "Streamer";
          c.twitch_auth.login = "Streamer";
          c.twitch_auth.broadcaster_id = "b-1";
        })
        .reset();
    ChatServices services{.clock = clock_, .config = store_};
    services.set_twitch_status = [this](std::string_view state, std::string_view detail) {
      record(statuses_, std::string(state) + "|" + std::string(detail));
    };
    services.log = [this](std::string_view, std::string text) { record(lines_, std::move(text)); };
    services.maker_token = [] { return std::string("tok"); };
    services.chat_consumer = [this](ChatMessage m) { record(consumed_, m.id + ":" + m.text); };
    services.handle_redemption = [this](const json::Value& data) {
      record(redemptions_, json::json_value_to_string(data));
    };
    services.request_poll = [this] { record(polls_, "poll"); };
    services.hub = std::make_shared<const HubOptions>(HubOptions{
        .clock = clock_,
        .client = std::make_shared<const http::Client>(http::ClientSettings{
            .user_agent = "test", .total_timeout = 0ms, .connect_timeout = 5s, .ca_file = certs_.ca_file}),
        .service_url = relay_.base_url(),
        .maker_token = [] { return std::string("tok"); }});
    services.irc.url = "wss://127.0.0.1:" + peer_.value("PORT");
    services.irc.extra_ca_file = peer_.value("CA");
    sources_ = std::make_unique<ChatSources>(std::move(services));
  }
  void TearDown() override { sources_.reset(); }

  void record(std::vector<std::string>& list, std::string item) {
    std::lock_guard lock(mutex_);
    list.push_back(std::move(item));
    changed_.notify_all();
  }
  bool await_in(const std::vector<std::string>& list, const std::string& item) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] { return std::ranges::count(list, item) > 0; });
  }
  static std::string event(std::string_view name, std::string_view data) {
    return "data: {\"event\":\"" + std::string(name) + "\",\"ch\":\"b-1\",\"data\":" + std::string(data) +
           "}\n\n";
  }

  platform::fake::TempDir dir_;
  testing::PeerProcess peer_{
      {"/usr/bin/python3", testing::source_dir() + "/tests/peers/irc_peer.py", dir_.path().string()}, "PORT"};
  fakes::TestCertificates certs_ = fakes::make_test_certificates();
  fakes::FakeRelay relay_{certs_};
  platform::fake::FakeClock clock_;
  platform::fake::FakeSealer sealer_;
  config::SettingsStore store_{records::Config{}, dir_.path(), sealer_};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> statuses_;
  std::vector<std::string> lines_;
  std::vector<std::string> consumed_;
  std::vector<std::string> redemptions_;
  std::vector<std::string> polls_;
  std::unique_ptr<ChatSources> sources_;
};

TEST_F(RelayPeerTest, TheRelayTakesChatOverFromIrcAndGivesItBack) {
  sources_->choose_chat_source(true);
  // IRC first, while the relay is not yet streaming.
  ASSERT_TRUE(peer_.wait_value("JOIN", "#streamer"));
  ASSERT_TRUE(relay_.await_connections(1));
  EXPECT_EQ(relay_.server().requests_to("GET", "/twitch/api/stream")[0].query, "ch=b-1");

  // The relay streams: IRC is closed and the status says where chat comes from.
  relay_.write(": hello\n");
  const std::string hub = i18n::tr("sources.hub");
  ASSERT_TRUE(await_in(statuses_, "online|" + hub));
  ASSERT_TRUE(await_in(lines_, i18n::tr("sources.chat_via", {{"via", hub}})));
  ASSERT_TRUE(peer_.wait_value("CLOSED", "1"));
  EXPECT_EQ(sources_->chat_via(), ChatVia::hub);

  // What the relay carries: chat to the consumer, a redemption to its seam, a gap to the poll.
  relay_.write(event(
      "channel.chat.message",
      R"({"message_id":"r-1","chatter_user_id":"7","chatter_user_login":"ann",)"
      R"("chatter_user_name":"Ann","message":{"text":"hi from the relay","fragments":[]},"badges":[]})"));
  relay_.write(event("channel.channel_points_custom_reward_redemption.add", R"({"id":"red-1"})"));
  relay_.write(event("hub.gap", "{}"));
  ASSERT_TRUE(await_in(consumed_, "r-1:hi from the relay"));
  ASSERT_TRUE(await_in(redemptions_, R"({"id":"red-1"})"));
  ASSERT_TRUE(await_in(polls_, "poll"));

  // The stream breaks and the next answer is 503: chat comes by IRC again, and the reason is told.
  relay_.answer_next(
      {.status = 503, .body = R"({"message":"Busy."})", .headers = {}, .content_type = "application/json"});
  relay_.drop();
  ASSERT_TRUE(peer_.wait_value("CONNS", "2"));
  ASSERT_TRUE(peer_.wait_value("JOIN", "#streamer"));
  ASSERT_TRUE(clock_.await_waiting(1));  // the hub's back-off; IRC reads in real time
  clock_.advance(3s);
  ASSERT_TRUE(relay_.await_connections(2));
  const std::string busy = i18n::tr("hub.direct", {{"reason", "Busy"}});
  ASSERT_TRUE(await_in(lines_, i18n::tr("sources.server_says", {{"reason", busy}})));
  EXPECT_EQ(sources_->chat_via(), ChatVia::irc);
  EXPECT_EQ(sources_->irc_channel(), "streamer");
}

}  // namespace
}  // namespace zt::chat
