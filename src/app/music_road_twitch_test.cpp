// The song requests as the program links them, against independent peers: a viewer's "!sr" over
// Twitch IRC (tests/peers/irc_peer.py), the text check of the chat-moderation bridge
// (tests/peers/corvel_peer.py), the music service fake, the download and the native player on real
// decoding, the answer in Twitch chat; the music reward's refusal and the exit's refunds as status
// updates on the Twitch fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

// The fakes' HTTP library first: the program's set-up headers bring X11's macros.
#include "fakes/audio_clips.hpp"
#include "fakes/music_service.hpp"
#include "fakes/twitch.hpp"
// clang-format off
#include "../../tests/peers/peer_process.hpp"
#include "app/music_road.hpp"
#include "app/shutdown.hpp"
#include "app/testing/app_fixture.hpp"
#include "app/twitch_roads.hpp"
#include "chat/river.hpp"
#include "chat/sources.hpp"
#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "music/requests.hpp"
#include "music/startup.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/temp_dir.hpp"
#include "platform/linux/ffmpeg_decode.hpp"
#include "platform/linux/system_clock.hpp"
#include "points/points_app.hpp"
#include "points/redemption.hpp"
#include "shared/twitch_auth/helix.hpp"
#include "zav/i18n/i18n.hpp"
// clang-format on

namespace zt::app {
namespace {

using namespace std::chrono_literals;

// Polls `done` every 10 ms on the calling thread. The condition is tested before the deadline, so
// one that already holds returns true at once, whatever the limit. A `done` that blocks can
// overrun the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Runs the linked music, channel-points, chat and bridge code against the two fakes and two Python
// peers. The order of the members matters: the clock, the platform and the State stand before the
// parts that refer to them, and are destroyed after them. Each test calls start_music itself, and
// link_river and join_chat only where it needs the bridge or the chat.
struct MusicRoadTwitch : ::testing::Test {
  MusicRoadTwitch() {
    app.fake.random.use_counting_bytes();  // the page keys
    twitch.serve_channel_points();
    // The same pair of tokens goes into the settings below, so the fake knows what the program
    // sends.
    twitch.accept("access-1", "refresh-1");
    service.set_file(fakes::audio_clip({.format = "mp3", .seconds = 1.0}));
    // The sound output is fake but the decoding is real: the one-second mp3 above goes through
    // ffmpeg.
    audio.open_files_with(&platform::ffmpeg_open_decoder);
    app.set([](records::Config& c) {
      c.music.enabled = true;
      c.music.chat.on = true;
      c.music.chat.cooldown_s = 0;
      c.music.points.on = true;
      // The redemptions in the tests carry this reward id; the status updates they expect name it
      // again, with broadcaster 42.
      c.music.points.reward_id = "song";
      c.tts.enabled = false;
      c.twitch_auth = {
          .access = "access-1",
          .refresh = "refresh-1",
          .broadcaster_id = "42",
          .login = "streamer",
          .scopes = {"user:write:chat", "channel:read:redemptions", "channel:manage:redemptions"},
          .shared = false};
    });
    // As set-up links them: Twitch requests still under way end with the shut-down's wait.
    api.should_stop = [this] { return exit_deadline_passed(state); };
    // The tests hand their redemptions to this intake by calling handle_redemption, not over the
    // event socket.
    intake = std::make_shared<points::PointsApp>(
        points_services(state, clock, helix, nullptr, nullptr, [] { return std::nullopt; },
                        {.url = "wss://127.0.0.1:9/ws", .extra_ca_file = ""}));
    hook_points(state, intake);
    // `maker_token` and `who_allows` stay empty functions, so no test here covers an audience
    // rule.
    link_music(state,
               MusicOutside{.service = std::make_shared<const music::MusicService>(music_clients,
                                                                                   service.base_url(), clock),
                            .maker_token = {},
                            .builtin_client_id = "builtinid",
                            .send_chat_message = [this](const std::string& client_id, records::Auth& auth,
                                                        std::string_view text) -> Result<bool> {
                              return twitch_auth::send_chat_message(api, nullptr, client_id, auth, text);
                            },
                            .who_allows = {},
                            .river_ask = [this](const std::string& text) { return river.river_ask(text); }});
  }
  // The order matters. The hanging handler is released first so that its server thread can return,
  // then the chat ends so that no new request comes in, then the music and its threads, and last
  // the intake that carries the refunds. The exit tests have already stopped the run and the
  // intake, so both must accept a second stop.
  ~MusicRoadTwitch() override {
    twitch_hangs_until_released.store(false);
    sources.reset();
    if (run) run->stop();
    (void)music::wait_music_threads(*state.music, 10s);
    intake->stop();
  }

  void start_music() {
    music::ServerOptions options;
    // Port 0 at both ends is the socket convention for any free port, so the tests do not depend
    // on a fixed one.
    options.first_port = 0;
    options.last_port = 0;
    run = music::start_music(music_context(state),
                             music::MusicStartParts{.audio = audio, .server_options = options});
  }
  // The chat-moderation bridge found through the keyring, its link up.
  void link_river() {
    // A failed ASSERT leaves only this helper, not the test that called it: the test runs on and
    // fails at a later wait.
    ASSERT_FALSE(corvel.value("PORT").empty()) << "the bridge peer did not start";
    json::Value entry = json::Value::object();
    entry.set("port", std::stoi(corvel.value("PORT")));
    // Must equal the last argument that the `corvel` member passes to its peer.
    entry.set("key", "secret");
    // The entry is stored before the thread starts, so the thread's first look at the keyring can
    // find it.
    ASSERT_TRUE(keyring::keyring_update(keyring, chat::kRiverEntry, entry));
    river.spawn_river_thread(keyring);
    // Waits for the peer's own word that the link is up; otherwise a request could be made before
    // there is a bridge to ask.
    ASSERT_TRUE(corvel.wait_value("LINKED", "1"));
  }
  // Anonymous IRC into the streamer's channel, every message to the program's chat consumer.
  void join_chat() {
    ASSERT_FALSE(irc.value("PORT").empty()) << "the IRC peer did not start";
    chat::ChatServices chat{.clock = clock, .config = app.settings};
    chat.log = [this](std::string_view kind, std::string text) { log_line(state, kind, std::move(text)); };
    chat.save_and_publish_config = [this](const config::PendingSave& copy) { (void)app.settings.save(copy); };
    chat.chat_consumer =
        music_chat_consumer(state, [this](const chat::ChatMessage& m, platform::MonotonicTime) {
          // The chat side fills `to_voice` while the test runs, so the test reads it under the
          // same mutex.
          std::lock_guard lock(mutex);
          to_voice.push_back(m.text);
        });
    chat.irc.url = "wss://127.0.0.1:" + irc.value("PORT");
    chat.irc.extra_ca_file = irc.value("CA");
    sources = std::make_unique<chat::ChatSources>(std::move(chat));
    sources->choose_chat_source(true);
    // Waits for both login and join, as reported by the peer, so that the lines a test sends next
    // go to a client already in the channel.
    ASSERT_TRUE(irc.wait_value("LOGIN", "ok"));
    ASSERT_TRUE(irc.wait_value("JOIN", "#streamer"));
  }
  void say_in_chat(const std::string& line) {
    // JSON encoding escapes quotes and line breaks, so any chat line stays one line of the peer's
    // input.
    irc.send_line("send " + json::json_value_to_string(json::Value(line)));
  }
  // Reads the answers from the requests the fake has recorded, oldest first as it lists them. A
  // body that does not parse, or has no text under "message", becomes "?", so the number of posts
  // stays right and a comparison shows the bad one.
  std::vector<std::string> chat_posts() {
    std::vector<std::string> out;
    for (const auto& r : twitch.server().requests_to("POST", "/helix/chat/messages")) {
      auto body = json::parse_json(r.body);
      const json::Value* m = body ? body->find("message") : nullptr;
      out.push_back(m && m->is_string() ? m->as_string() : "?");
    }
    return out;
  }
  std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    state.log.with([&](const std::deque<LogEntry>& ring) {
      for (const auto& line : ring) texts.push_back(line.text);
    });
    return texts;
  }
  // Compares whole lines, not parts of them, so the expected text must be built with the same
  // arguments as the logged one.
  bool logged(const std::string& text) { return std::ranges::count(log_texts(), text) > 0; }
  // A song paid with channel points, everything in it derived from `n`: 3 gives "Song 3",
  // redemption "red-3" and the file "3.m4a". Only the path is set; no file is made.
  static music::QueueItem item(std::uint64_t n, const std::filesystem::path& folder) {
    music::QueueItem i;
    i.n = n;
    i.title = "Song " + std::to_string(n);
    i.by = "ann";
    i.source = music::RequestSource::points;
    i.redemption = music::RedemptionRef{"song", "red-" + std::to_string(n)};
    i.file = folder / (std::to_string(n) + ".m4a");
    return i;
  }

  testing::AppFixture app;
  platform::SystemClock clock;
  platform::Platform platform{clock, app.fake.folders, app.fake.random, app.fake.sealer,
                              app.fake.folder_watching};
  State state{platform, Desktop{app.ui, app.windows, app.tray, app.hotkeys}, app.settings};
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch{certificates};
  fakes::FakeMusicService service;
  http::HttpClients music_clients{http::ClientDefaults{.ca_file = service.ca_file().string()}};
  // The client's own limit of 15 s is meant to be longer than the shut-down's wait. The test with
  // the hanging Twitch tells the two apart by its bound of 12 s, so a shorter limit here would
  // make that test prove nothing.
  twitch_auth::TwitchApi api{
      .client = std::make_shared<const http::Client>(http::ClientSettings{
          .user_agent = "t", .total_timeout = 15s, .ca_file = certificates.ca_file.string()}),
      .id_url = twitch.id_url(),
      .helix_url = twitch.helix_url(),
      .clock = &clock,
      .poll = {}};
  points::PointsContext helix{app.settings, api, nullptr, "builtinid"};
  std::shared_ptr<points::PointsApp> intake;
  platform::fake::FakeAudio audio{clock};
  platform::fake::TempDir dir;
  keyring::Keyring keyring{dir.path() / "zav", clock, app.fake.sealer};
  chat::River river{state.river};
  zt::testing::PeerProcess corvel{
      {"/usr/bin/python3", zt::testing::source_dir() + "/tests/peers/corvel_peer.py", "secret"}, "PORT"};
  zt::testing::PeerProcess irc{
      {"/usr/bin/python3", zt::testing::source_dir() + "/tests/peers/irc_peer.py", dir.path().string()},
      "PORT"};
  std::unique_ptr<chat::ChatSources> sources;
  std::unique_ptr<music::MusicRun> run;
  std::mutex mutex;
  std::vector<std::string> to_voice;
  // Atomic because the test's thread sets it while the fake's server thread reads it.
  std::atomic<bool> twitch_hangs_until_released{false};
};

TEST_F(MusicRoadTwitch, AChatRequestIsCheckedQueuedAnsweredAndPlayed) {
  start_music();
  link_river();
  join_chat();
  say_in_chat("@id=m-1;user-id=7;display-name=Ann :ann!ann@ann.tmi.twitch.tv PRIVMSG #streamer :hello");
  // The command is in capitals on purpose: it has to be recognised whatever its case.
  say_in_chat(
      "@id=m-2;user-id=7;display-name=Ann :ann!ann@ann.tmi.twitch.tv PRIVMSG #streamer "
      ":!SR https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  ASSERT_TRUE(eventually([&] { return !chat_posts().empty(); })) << ::testing::PrintToString(log_texts());
  // The name is the lower-case "ann" of the IRC prefix, not the display name "Ann". The title
  // comes from the music service fake, not from the viewer's line.
  EXPECT_EQ(chat_posts(), std::vector<std::string>{"@ann, \"Title\" is queued, position 1"});
  // The bridge was asked about what the request resolved to.
  EXPECT_TRUE(corvel.wait_value("CALL", R"({"args": {"text": "Title Chan"}, "tool": "check_text"})"))
      << corvel.value("CALL");
  // Downloaded, then played on the sound layer.
  ASSERT_TRUE(audio.await_sinks(1));
  // A sink exists before any sound is in it, so its arrival alone would not show that the song was
  // decoded.
  ASSERT_TRUE(eventually([&] {
    auto sinks = audio.sinks();
    return !sinks.empty() && !sinks[0]->appends.empty();
  }));
  {
    // The player works on the queue from its own side, so even a look at it needs the mutex.
    std::lock_guard lock(state.music->queue_mutex);
    ASSERT_TRUE(state.music->queue.current);
    EXPECT_EQ(state.music->queue.current->by, "ann");
  }
  const auto resolves = service.server().requests_to("POST", "/music/api/resolve");
  // Exactly one: the plain "hello" must not reach the music service.
  ASSERT_EQ(resolves.size(), 1U);
  EXPECT_NE(resolves[0].body.find("dQw4w9WgXcQ"), std::string::npos);
  // Only the plain message went on to the voice.
  std::lock_guard lock(mutex);
  EXPECT_EQ(to_voice, std::vector<std::string>{"hello"});
}

TEST_F(MusicRoadTwitch, TheBridgesObjectionAndABannedWordRefundTheReward) {
  // The word is in the title the service resolves to, not in what the viewer types ("some song"),
  // so the refusal shows that the resolved title is checked.
  app.set([](records::Config& c) { c.music.banned_words = {"forbidden"}; });
  service.resolve_answer(
      200, R"({"ok":true,"id":"t9","title":"A forbidden song","channel":"Chan","duration":60})");
  start_music();
  link_river();
  // Builds the event Twitch would send for one redemption; only the id and the viewer's text
  // differ between calls.
  auto redeem = [&](const std::string& id, const std::string& input) {
    json::Value event =
        *json::parse_json(R"({"broadcaster_user_id":"42","user_id":"7","user_login":"ann","user_name":"Ann",)"
                          R"("reward":{"id":"song","title":"Song","cost":100}})");
    event.set("id", id);
    event.set("user_input", input);
    points::handle_redemption(*intake, event, points::RedemptionSource::eventsub);
  };
  redeem("red-word", "some song");
  // Each reply goes out on a thread of its own: the first is awaited so the two arrive in order.
  ASSERT_TRUE(eventually([&] { return twitch.patches().size() == 1 && chat_posts().size() == 1; }));
  // The expected reason goes through the same translation as the program's, so the test holds in
  // any language.
  const std::string why = i18n::tr("music.admit.word", {{"word", "forbidden"}});
  EXPECT_TRUE(logged(i18n::tr("music.req.refused_log", {{"by", "ann"}, {"why", why}})));

  // The outer "ok" says that the call itself worked, the inner one that the text was objected to.
  // Only the inner one, with its reason, makes this a refusal.
  corvel.send_line(R"(answer 200 {"ok":true,"result":{"ok":false,"reason":"spam link"}})");
  // The peer must have taken the new answer before the next redemption, or that one could still
  // get the old answer.
  ASSERT_TRUE(corvel.wait_value("ANSWERS", "1"));
  // The service still resolves to the same title, so the word has to go from the list; otherwise
  // it would refuse the song again and the bridge's objection would not show.
  app.set([](records::Config& c) { c.music.banned_words = {}; });
  redeem("red-river", "another song");
  ASSERT_TRUE(eventually([&] { return twitch.patches().size() == 2 && chat_posts().size() == 2; }));
  // CANCELED is the status with which Twitch gives the viewer's points back. The order can be
  // compared because the first refund was awaited before the second redemption.
  EXPECT_EQ(twitch.patches(), (std::vector<std::pair<std::string, std::string>>{
                                  {"CANCELED", "broadcaster_id=42&reward_id=song&id=red-word"},
                                  {"CANCELED", "broadcaster_id=42&reward_id=song&id=red-river"}}));
  EXPECT_EQ(chat_posts(),
            (std::vector<std::string>{
                "@ann, " + i18n::tr("music.req.refused_chat", {{"why", why}}),
                "@ann, " + i18n::tr("music.req.refused_chat", {{"why", "Corvel: spam link"}})}));
  // Refused songs must leave no trace in the queue, neither playing nor waiting.
  std::lock_guard lock(state.music->queue_mutex);
  EXPECT_FALSE(state.music->queue.current);
  EXPECT_TRUE(state.music->queue.items.empty());
}

// Forty song redemptions at once: each viewer paid, and each gets the answer to it in the chat, the
// free pool's bound notwithstanding.
TEST_F(MusicRoadTwitch, FortySongRedemptionsAtOnceAreEachAnswered) {
  // Room for more than the forty songs, so that none is refused because the queue is full.
  app.set([](records::Config& c) { c.music.max_queue = 60; });
  start_music();
  constexpr int kRedemptions = 40;
  for (int i = 0; i < kRedemptions; ++i) {
    json::Value event =
        *json::parse_json(R"({"broadcaster_user_id":"42","reward":{"id":"song","title":"Song","cost":100}})");
    event.set("id", "red-" + std::to_string(i));
    // Each redemption has its own viewer, ids 100 to 139 and logins viewer0 to viewer39, so every
    // answer can be traced to the one who paid.
    event.set("user_id", std::to_string(100 + i));
    event.set("user_login", "viewer" + std::to_string(i));
    event.set("user_name", "viewer" + std::to_string(i));
    event.set("user_input", "song " + std::to_string(i));
    points::handle_redemption(*intake, event, points::RedemptionSource::eventsub);
  }
  // The wait ends at forty or more; the exact count is checked next, so that a surplus answer
  // fails too.
  ASSERT_TRUE(eventually([&] { return chat_posts().size() >= kRedemptions; }, 60s))
      << chat_posts().size() << " answers: " << ::testing::PrintToString(log_texts());
  std::vector<std::string> posts = chat_posts();
  EXPECT_EQ(posts.size(), std::size_t{kRedemptions});
  for (int i = 0; i < kRedemptions; ++i) {
    // The comma is part of the match: without it "@viewer1" would also count the answers to
    // viewer10 to viewer19.
    const std::string to = "@viewer" + std::to_string(i) + ", ";
    EXPECT_EQ(std::ranges::count_if(posts, [&](const std::string& p) { return p.starts_with(to); }), 1) << to;
  }
}

TEST_F(MusicRoadTwitch, TheExitRefundsEveryWaitingAndPlayingRedemptionOnTwitch) {
  start_music();
  {
    std::lock_guard lock(state.music->queue_mutex);
    // The songs are put straight into the queue, past resolving and download: number 1 as the
    // playing one, 2 to 4 as waiting. The exit has to refund both kinds.
    state.music->queue.current = item(1, state.music->cache_dir);
    for (std::uint64_t n : {2, 3, 4}) state.music->queue.items.push_back(item(n, state.music->cache_dir));
  }
  // As the program ends: the shut-down sequence, the music's threads, then the channel points,
  // which wait for the status updates they sent.
  run_shutdown_sequence(state);
  run->stop();
  EXPECT_TRUE(music::wait_music_threads(*state.music, 10s));
  // The patches are read only after this, when the updates under way have ended.
  intake->stop();
  auto patches = twitch.patches();
  // The refunds may reach Twitch in any order, so they are sorted before the comparison.
  std::ranges::sort(patches);
  EXPECT_EQ(patches, (std::vector<std::pair<std::string, std::string>>{
                         {"CANCELED", "broadcaster_id=42&reward_id=song&id=red-1"},
                         {"CANCELED", "broadcaster_id=42&reward_id=song&id=red-2"},
                         {"CANCELED", "broadcaster_id=42&reward_id=song&id=red-3"},
                         {"CANCELED", "broadcaster_id=42&reward_id=song&id=red-4"}}));
  EXPECT_FALSE(std::filesystem::exists(state.music->cache_dir));
  // Twitch took every refund, and the feed tells each one.
  for (std::uint64_t n : {1, 2, 3, 4}) {
    EXPECT_TRUE(logged(i18n::tr(
        "music.refunded",
        {{"title", "Song " + std::to_string(n)}, {"why", i18n::tr("music.app_closed")}, {"by", "ann"}})))
        << n;
  }
}

// A refund Twitch refuses is told as asked for and not confirmed, never as done.
TEST_F(MusicRoadTwitch, ARefundTwitchRefusesIsNotToldAsDone) {
  // Set before the music starts, so every status update in this test is answered with 400.
  twitch.refuse_patches(400, "bad request");
  start_music();
  {
    std::lock_guard lock(state.music->queue_mutex);
    state.music->queue.items.push_back(item(1, state.music->cache_dir));
  }
  music::MusicContext context = music_context(state);
  // The text is one letter between blanks, which the test expects to be treated as an empty
  // request and refunded at once. With the exit's refund of Song 1 that makes the two status
  // updates counted below.
  music::music_request_from_points(context, "bob", "u9", " x ", "song", "red-empty");
  run_shutdown_sequence(state);
  run->stop();
  EXPECT_TRUE(music::wait_music_threads(*state.music, 10s));
  intake->stop();
  EXPECT_EQ(twitch.patches().size(), 2U);
  // Shared by the check for the unconfirmed line and the one against the confirmed line, so both
  // look for the sentence about the same song.
  const std::vector<MessageArg> args{
      {"title", "Song 1"}, {"why", i18n::tr("music.app_closed")}, {"by", "ann"}};
  EXPECT_TRUE(logged(i18n::tr("music.refund_unconfirmed", args))) << ::testing::PrintToString(log_texts());
  EXPECT_FALSE(logged(i18n::tr("music.refunded", args)));
  EXPECT_TRUE(logged(i18n::tr("music.req.empty_unconfirmed", {{"login", "bob"}})));
  EXPECT_FALSE(logged(i18n::tr("music.req.empty", {{"login", "bob"}})));
}

TEST_F(MusicRoadTwitch, ATwitchThatNeverAnswersHoldsTheExitOnlyForItsWait) {
  twitch_hangs_until_released.store(true);
  twitch.server().route("PATCH", "/helix/channel_points/custom_rewards/redemptions",
                        [this](const httplib::Request&, httplib::Response& response) {
                          // Holds each request for up to 30 s (3000 times 10 ms), twice the
                          // client's 15 s, unless the destructor clears the flag. An exit that
                          // ends sooner was therefore ended by the program, not by an answer.
                          for (int i = 0; i < 3000 && twitch_hangs_until_released.load(); ++i)
                            std::this_thread::sleep_for(10ms);
                          response.set_content("{}", "application/json");
                        });
  start_music();
  {
    std::lock_guard lock(state.music->queue_mutex);
    for (std::uint64_t n : {1, 2}) state.music->queue.items.push_back(item(n, state.music->cache_dir));
  }
  const auto began = std::chrono::steady_clock::now();
  run_shutdown_sequence(state);
  run->stop();
  (void)music::wait_music_threads(*state.music, 10s);
  intake->stop();
  const auto took = std::chrono::steady_clock::now() - began;
  // The requests are given the shut-down's wait, not their own 15 s.
  EXPECT_GE(took, kExitTwitchWait - 100ms);
  // Below the client's 15 s, so the requests cannot have ended by their own time limit.
  EXPECT_LT(took, 12s);
  // Both refunds were sent, although neither got its answer in time.
  EXPECT_EQ(twitch.server().requests_to("PATCH", "/helix/channel_points/custom_rewards/redemptions").size(),
            2U);
}

}  // namespace
}  // namespace zt::app
