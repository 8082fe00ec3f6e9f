// Channel points of the running program, end to end: a redemption from an EventSub server (a
// websockets peer over TLS) presses the bound key on the test display and is fulfilled on the fake
// Twitch; one that cannot fire is refunded; the poll finding the same redemption changes nothing.
// A follow arriving live goes through the Twitch-event subscriptions of the program's own wiring to
// the bound key, and a shared sign-in refused by Helix is renewed through the keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "../../tests/peers/peer_process.hpp"
#include "app/shutdown.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/twitch_roads.hpp"
#include "codec/json/parse.hpp"
#include "fakes/twitch.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/pc/testing/x_desktop.hpp"
#include "platform/linux/pc/testing/x_observer.hpp"
#include "platform/linux/sodium_random.hpp"
#include "platform/linux/sodium_sealer.hpp"
#include "points/eventsub.hpp"
#include "points/redemption.hpp"
#include "zav/keyring/twitch_records.hpp"

namespace zt::app {
namespace {

using namespace std::chrono_literals;
using platform::x11::testing::ObservedEvent;

constexpr unsigned kKeyJ = 36 + 8;  // X key code = evdev code + 8

// Builds the event as raw JSON, with the time in UTC whole seconds: 0 gives
// "1970-01-01T00:00:00Z". Callers therefore divide the clock's milliseconds by 1000. The id goes
// in unescaped, so it must hold no quotes or backslashes. Broadcaster "42" and reward "r1" have to
// match the sign-in and the action set in the fixture.
std::string redemption(std::string_view id, std::int64_t redeemed_at) {
  const std::time_t t = redeemed_at;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return R"({"broadcaster_user_id":"42","id":")" + std::string(id) +
         R"(","user_name":"Viewer","user_login":"viewer","reward":{"id":"r1","title":"Jump","cost":50},"redeemed_at":")" +
         text + R"("})";
}
// The event is spliced in as an object, not as a quoted string, so it must already be valid JSON.
// The message id belongs to the delivery and is separate from the redemption's own id inside the
// event.
std::string notification(std::string_view message_id, const std::string& event) {
  return R"({"metadata":{"message_id":")" + std::string(message_id) +
         R"(","message_type":"notification"},"payload":{"subscription":{"type":"channel.channel_points_custom_reward_redemption.add"},"event":)" +
         event + "}}";
}

// Joins the real intake and effects engine to a test display, a fake Twitch and an EventSub peer
// process. Tests change the settings first, then call start() or build their own intake, and stop
// the intake before they compare what Twitch received.
struct PointsX11 : ::testing::Test {
  // The token pair accepted by the fake is the one stored in twitch_auth below, so Helix calls
  // succeed unless a test changes it. With no game named and no gap or cooldown, a redemption can
  // press its key at once; tests that need a wait set game_exe themselves.
  PointsX11() {
    twitch.serve_channel_points();
    twitch.accept("a1", "r1");
    app.set([](records::Config& c) {
      c.game = "";
      c.game_exe = "";
      c.gap_ms = 0;
      c.ai.cooldown_s = 0;
      c.music.enabled = false;
      records::AiAction jump;
      jump.id = "jump";
      jump.enabled = true;
      jump.points_on = true;
      jump.reward = {.id = "r1", .title = "Jump", .cost = 50, .prompt = ""};
      jump.code = "KeyJ";
      c.ai.custom = {jump};
      c.twitch_auth = {.access = "a1",
                       .refresh = "r1",
                       .broadcaster_id = "42",
                       .login = "streamer",
                       .scopes = {"channel:read:redemptions", "channel:manage:redemptions"},
                       .shared = false};
    });
  }
  // The intake was given a bare pointer to the engine, so it is stopped before the engine is
  // destroyed. It is still null if a test failed before creating it.
  ~PointsX11() override {
    if (intake) intake->stop();
    engine.reset();
    std::filesystem::remove_all(folder);
  }
  // Returns once the session is online, so a notification sent afterwards reaches an established
  // session. The welcome can only be sent once the peer reports a connection, hence the wait
  // between the two.
  void start(const twitch_events::TwitchEventServices* events = nullptr) {
    intake = std::make_shared<points::PointsApp>(points_services(
        app.state, desk.clock, helix, engine.get(), events, [] { return std::nullopt; },
        {.url = "wss://127.0.0.1:" + peer.value("PORT") + "/ws", .extra_ca_file = peer.value("CA")}));
    points::restart_points(*intake);
    ASSERT_TRUE(peer.wait_value("CONNECTED", "1"));
    peer.send_line(
        R"(send {"metadata":{"message_id":"w","message_type":"session_welcome"},"payload":{"session":{"id":"S"}}})");
    ASSERT_TRUE(wait([&] { return app.state.points_status.copy().state == "online"; }));
  }
  // Checks the condition before the deadline, so it is tested at least once even with a zero
  // limit. The steady clock keeps the limit independent of changes to the system time and of the
  // program's own clock.
  static bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Counts only the press half, so a full tap of the key is 1. It reads what has been observed so
  // far and does not wait, so callers first let the work finish.
  std::size_t presses() {
    std::size_t n = 0;
    for (const ObservedEvent& e : observer.events())
      if (e.kind == ObservedEvent::Kind::key && e.detail == kKeyJ && e.press) ++n;
    return n;
  }

  // mkdtemp writes the final name over the X's, which is why the template is a writable array.
  // EXPECT is used because ASSERT cannot return from a function that has a result.
  static std::string temp_folder() {
    char made[] = "/tmp/zt-points-XXXXXX";
    EXPECT_NE(::mkdtemp(made), nullptr);
    return made;
  }

  // Members are built in this order and destroyed in reverse, and several depend on earlier ones:
  // desk needs folder, engine needs desk, twitch and api need certificates, and peer needs
  // peer_dir. The engine's log callback writes to app.state, so app has to outlive it.
  testing::AppFixture app;
  std::string folder = temp_folder();
  platform::x11::testing::XDesktop desk{"", folder + "/floated"};
  platform::x11::testing::XObserver observer;
  std::unique_ptr<effects::EffectsEngine> engine = effects::spawn_effects_worker(
      desk.clock, desk.bundle(),
      {.log = [this](std::string_view kind, const std::string& text) { log_line(app.state, kind, text); },
       .dim = {},
       .media = {}});
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch{certificates};
  // Both base addresses lead to the fake, and ca_file makes the client accept the certificate
  // generated for it.
  twitch_auth::TwitchApi api{
      .client = std::make_shared<const http::Client>(http::ClientSettings{
          .user_agent = "t", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
      .id_url = twitch.id_url(),
      .helix_url = twitch.helix_url(),
      .clock = &desk.clock,
      .poll = {}};
  // The null keyring suits a sign-in that is not shared. The shared sign-in test builds its own
  // context with a keyring and the same client id.
  points::PointsContext helix{app.settings, api, nullptr, "id"};
  platform::fake::TempDir peer_dir;
  zt::testing::PeerProcess peer{
      {"/usr/bin/python3", zt::testing::source_dir() + "/tests/peers/eventsub_peer.py", "--tls",
       peer_dir.path().string()},
      "PORT"};
  std::shared_ptr<points::PointsApp> intake;
};

// The pushed event and the poll's answer carry the same redemption id, "red-1", so the second
// arrival can be recognised whichever road brings it.
TEST_F(PointsX11, ARedemptionPressesTheBoundKeyOnceAndIsFulfilled) {
  const std::string event = redemption("red-1", desk.clock.unix_ms() / 1000);
  // The poll lists the same redemption: whichever road comes second is dropped.
  twitch.set_redemptions("r1", R"({"data":[)" + event + "]}");
  start();
  peer.send_line("send " + notification("n1", event));
  // Waiting for the release rather than the press means the whole tap has been recorded before
  // anything is counted.
  ASSERT_TRUE(observer.wait_for([](const ObservedEvent& e) { return e.detail == kKeyJ && !e.press; }));
  ASSERT_TRUE(wait([&] { return !twitch.patches().empty(); }));
  // Without this wait the test could end before the poll had asked for redemptions, and the single
  // press would prove nothing about duplicates.
  ASSERT_TRUE(wait([&] {
    return !twitch.server().requests_to("GET", "/helix/channel_points/custom_rewards/redemptions").empty();
  }));
  intake->stop();
  EXPECT_EQ(twitch.patches(), (std::vector<std::pair<std::string, std::string>>{
                                  {"FULFILLED", "broadcaster_id=42&reward_id=r1&id=red-1"}}));
  EXPECT_EQ(presses(), 1u);
  EXPECT_EQ(std::ranges::count(app.log_texts(), "Viewer: \"Jump\" for 50 points"), 1);
}

// Covers two ways of not firing: "waits" runs out its three seconds because its game never shows
// up, and "no-room" arrives while the first holds the only place.
TEST_F(PointsX11, AGameThatNeverComesToTheFrontAndAFullQueueRefund) {
  app.set([](records::Config& c) {
    c.game_exe = "zt-nogame.exe";
    // Long enough for the second redemption to find the first one still waiting.
    c.game_wait_s = 3;
    c.max_queue = 1;
  });
  start();
  const std::int64_t now = desk.clock.unix_ms() / 1000;
  peer.send_line("send " + notification("n1", redemption("waits", now)));
  peer.send_line("send " + notification("n2", redemption("no-room", now)));
  ASSERT_TRUE(wait([&] { return twitch.patches().size() == 2; }));
  intake->stop();
  auto patches = twitch.patches();
  // The two refunds happen at different moments, so they are sorted to compare without regard to
  // order. The status is equal in both, which leaves the query to decide: "no-room" before
  // "waits".
  std::ranges::sort(patches);
  EXPECT_EQ(patches, (std::vector<std::pair<std::string, std::string>>{
                         {"CANCELED", "broadcaster_id=42&reward_id=r1&id=no-room"},
                         {"CANCELED", "broadcaster_id=42&reward_id=r1&id=waits"}}));
  const auto logs = app.log_texts();
  // This line quotes "jump" in lower case, as in the action's id, whereas the line for an incoming
  // redemption quotes the reward's title, "Jump".
  EXPECT_EQ(std::ranges::count(logs, "\"jump\" didn't fire, points refunded to Viewer"), 2);
  EXPECT_EQ(presses(), 0u);
}

TEST_F(PointsX11, AtTheEndQueuedRedemptionsAreRefundedAndOneArrivingLaterIsRefundedUnpressed) {
  app.set([](records::Config& c) {
    c.game_exe = "zt-nogame.exe";
    c.game_wait_s = 60;  // the first waits for its game until the end cuts it short
    c.max_queue = 5;
  });
  // The end's hooks as set-up gives them.
  app.state.hooks.close_intake = [this] { engine->close_intake(); };
  app.state.hooks.stop_all_effects = [this] { effects::stop_all_effects(*engine); };
  start();
  const std::int64_t now = desk.clock.unix_ms() / 1000;
  peer.send_line("send " + notification("n1", redemption("running", now)));
  peer.send_line("send " + notification("n2", redemption("queued", now)));
  // Both states must exist before the end begins: one job already taken and waiting for its game,
  // and one still in the queue. The pending count of 1 covers the second, the log line the first.
  ASSERT_TRUE(wait([&] {
    return effects::pending_jobs(*engine) == 1 &&
           std::ranges::any_of(app.log_texts(), [](const std::string& l) { return l.contains("waits for"); });
  })) << ::testing::PrintToString(app.log_texts());

  // The sequence receives only app.state, so the two hooks set above are its way to this engine.
  run_shutdown_sequence(app.state);
  // The chat relay's road into the intake, on this thread: done by the time it returns.
  points::handle_redemption(*intake, json::parse_json(redemption("late", now)).value(),
                            points::RedemptionSource::relay);
  EXPECT_EQ(effects::pending_jobs(*engine), 0u);
  // The three refunds go out while the intake is still there to send them.
  ASSERT_TRUE(wait([&] { return twitch.patches().size() == 3; }));
  intake->stop();
  auto patches = twitch.patches();
  std::ranges::sort(patches);
  EXPECT_EQ(patches, (std::vector<std::pair<std::string, std::string>>{
                         {"CANCELED", "broadcaster_id=42&reward_id=r1&id=late"},
                         {"CANCELED", "broadcaster_id=42&reward_id=r1&id=queued"},
                         {"CANCELED", "broadcaster_id=42&reward_id=r1&id=running"}}));
  // The engine is ended before the presses are counted, so no job is left that could still press
  // the key afterwards.
  engine->end();
  EXPECT_EQ(presses(), 0u);
  // "running" and "queued" were announced on arrival; "late" is refunded without this line, so the
  // count is 2 and not 3.
  EXPECT_EQ(std::ranges::count(app.log_texts(), "Viewer: \"Jump\" for 50 points"), 2);
}

// start() cannot be used here, since it waits for a connection and an online state that never
// come. The redemption is listed at the fake before the intake starts, so the poll alone can
// deliver it.
TEST_F(PointsX11, WithEventSubDownThePollFindsTheRedemption) {
  twitch.set_redemptions("r1", R"({"data":[)" + redemption("missed", desk.clock.unix_ms() / 1000) + "]}");
  intake = std::make_shared<points::PointsApp>(
      points_services(app.state, desk.clock, helix, engine.get(), nullptr, [] { return std::nullopt; },
                      {.url = "wss://127.0.0.1:9/ws", .extra_ca_file = peer.value("CA")}));
  points::restart_points(*intake);  // nothing listens on port 9: EventSub retries
  ASSERT_TRUE(observer.wait_for([](const ObservedEvent& e) { return e.detail == kKeyJ && !e.press; }, 10s));
  ASSERT_TRUE(wait([&] { return !twitch.patches().empty(); }));
  intake->stop();
  EXPECT_EQ(twitch.patches(), (std::vector<std::pair<std::string, std::string>>{
                                  {"FULFILLED", "broadcaster_id=42&reward_id=r1&id=missed"}}));
}

TEST_F(PointsX11, AFollowArrivingLiveGoesThroughTheProgramsSubscriptionsToTheBoundKey) {
  app.set([](records::Config& c) {
    c.twitch_events.bits_on = false;
    // The follow refers to the action by its id, "jump", and so ends in the same KeyJ press as a
    // redemption would.
    c.twitch_events.follow = {"key", "jump", {}};
  });
  // The intake gets the address of this local object, so the object has to stay alive until
  // intake->stop() below.
  const twitch_events::TwitchEventServices events = twitch_event_services(app.state, engine.get(), nullptr);
  start(&events);
  // The welcome made the follow subscription for session "S" (beside the redemptions').
  ASSERT_TRUE(wait([&] {
    // The subscription is looked for by its parts because requests for other types reach the same
    // path. The broadcaster's own id, "42", also serves as the moderator's.
    return std::ranges::any_of(twitch.server().requests_to("POST", "/helix/eventsub/subscriptions"),
                               [](const fakes::RecordedRequest& r) {
                                 return r.body.contains(R"("type":"channel.follow")") &&
                                        r.body.contains(R"("session_id":"S")") &&
                                        r.body.contains(R"("moderator_user_id":"42")");
                               });
  }));
  const std::string follow =
      R"({"metadata":{"message_id":"f1","message_type":"notification"},"payload":{"subscription":)"
      R"({"type":"channel.follow"},"event":{"broadcaster_user_id":"42","user_name":"Fan","user_login":"fan"}}})";
  // Both copies carry message id "f1". A follow event has no id of its own here, so the repeat can
  // only be told by the message.
  peer.send_line("send " + follow);
  peer.send_line("send " + follow);  // sent again: it runs once
  ASSERT_TRUE(observer.wait_for([](const ObservedEvent& e) { return e.detail == kKeyJ && !e.press; }));
  ASSERT_TRUE(wait([&] { return !app.log_texts().empty(); }));
  intake->stop();
  engine.reset();  // every queued effect has run or gone
  EXPECT_EQ(presses(), 1u);
  EXPECT_TRUE(std::ranges::any_of(app.log_texts(), [](const std::string& l) { return l.contains("Fan"); }))
      << ::testing::PrintToString(app.log_texts());
}

// The fixture's fake accepts "a1" with refresh token "r1". Storing "a-stale" beside "r1" gives an
// access token that is refused and a refresh token that still works, so exactly one renewal is
// needed.
TEST_F(PointsX11, ASharedSignInRefusedByHelixIsRenewedThroughTheKeyring) {
  // The keyring as the maker's programs share it, holding the channel's token; the settings hold
  // the sign-in as shared (its tokens live in memory only).
  const std::filesystem::path zav = std::filesystem::path(folder) / "zav";
  std::filesystem::create_directories(zav);
  auto random = platform::SodiumRandom::create().value();
  auto sealer = platform::SodiumSealer::create(zav / ".seal-key", *random).value();
  keyring::Keyring keyring{zav, desk.clock, *sealer};
  records::TwitchToken stored;
  stored.access = "a-stale";
  stored.refresh = "r1";
  stored.user_id = "42";
  stored.login = "streamer";
  stored.scopes = {"channel:read:redemptions", "channel:manage:redemptions"};
  ASSERT_TRUE(keyring::twitch_token_save(keyring, "id", stored));
  // Only the access token and the shared flag change; the refresh token, the broadcaster's id and
  // the scopes stay as the fixture set them.
  app.set([](records::Config& c) {
    c.twitch_auth.access = "a-stale";
    c.twitch_auth.shared = true;
  });
  // start() is tied to the fixture's context, which has no keyring, so this test builds its intake
  // and sends the welcome itself.
  const points::PointsContext shared_helix{app.settings, api, &keyring, "id"};
  intake = std::make_shared<points::PointsApp>(points_services(
      app.state, desk.clock, shared_helix, engine.get(), nullptr, [] { return std::nullopt; },
      {.url = "wss://127.0.0.1:" + peer.value("PORT") + "/ws", .extra_ca_file = peer.value("CA")}));
  points::restart_points(*intake);
  ASSERT_TRUE(peer.wait_value("CONNECTED", "1"));
  peer.send_line(
      R"(send {"metadata":{"message_id":"w","message_type":"session_welcome"},"payload":{"session":{"id":"S"}}})");
  // The subscription's 401 renewed the token once, through the keyring, and the session went online.
  ASSERT_TRUE(wait([&] { return app.state.points_status.copy().state == "online"; }));
  intake->stop();
  EXPECT_EQ(twitch.refreshes(), 1);
  const records::Auth live = app.settings.snapshot().twitch_auth;
  EXPECT_EQ(live.access, "access-101");
  EXPECT_TRUE(live.shared);
  // The first check is that the load succeeded, the second that it found a record for user "42".
  auto renewed = keyring::twitch_token_load(keyring, "id", "42");
  ASSERT_TRUE(renewed && *renewed);
  EXPECT_EQ((*renewed)->access, "access-101");
  // The settings in memory and the keyring must hold the same refresh token, or the next renewal
  // could start from a different one depending on where it is read.
  EXPECT_EQ((*renewed)->refresh, live.refresh);
  // The file keeps no token of a shared sign-in.
  const std::string saved = app.saved_text().value_or("");
  // A missing file is read as empty text, which would pass both checks below without showing
  // anything, so the text must first be shown to exist.
  EXPECT_FALSE(saved.empty());
  EXPECT_FALSE(saved.contains("access-101"));
  EXPECT_FALSE(saved.contains(live.refresh));
}

}  // namespace
}  // namespace zt::app
