// A song request from chat to the speakers: the chat consumer, the music service's answers, the
// queue, the download, the native player on real decoding, and the answers in Twitch chat.
#include <gtest/gtest.h>

#include <thread>

#include "codec/json/parse.hpp"
#include "fakes/audio_clips.hpp"
#include "fakes/music_service.hpp"
#include "fakes/twitch.hpp"
#include "music/requests.hpp"
#include "music/service.hpp"
#include "music/startup.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/ffmpeg_decode.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "shared/twitch_auth/helix.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;

// Runs the real request code against a fake music service and a fake Twitch reached through real
// HTTP clients, with fake audio output fed by the ffmpeg decoder. The context's hooks record logs
// and redemption marks under `mutex`, while chat answers are read back from the requests the fake
// Twitch received. Worker threads use the fixture through these hooks, so it must outlive them.
class RequestRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    fake.random.use_counting_bytes();
    fake_service.set_file(fakes::audio_clip({.format = "mp3", .seconds = 1.0}));
    // The same token pair is stored in the settings below; the two must agree for a chat post to
    // be accepted.
    twitch.accept("access-1", "refresh-1");
    audio.open_files_with(&platform::ffmpeg_open_decoder);
    (void)settings.change([](records::Config& c) {
      c.music.chat.on = true;
      // Zero switches the viewer cooldown off.
      c.music.chat.cooldown_s = 0;
      c.twitch_auth = records::Auth{.access = "access-1",
                                    .refresh = "refresh-1",
                                    .broadcaster_id = "4711",
                                    .login = "streamer",
                                    .scopes = {"user:write:chat"}};
    });
    api.client = twitch_clients.twitch_auth_http_client();
    api.helix_url = twitch.helix_url();
    api.id_url = twitch.id_url();
    api.clock = &clock;
    context.service = std::make_shared<MusicService>(music_clients, fake_service.base_url(), clock);
    context.random = &fake.random;
    context.builtin_client_id = "builtinid";
    // Each copy of the context copies this closure and with it `alive`, so the use count tells how
    // many contexts still exist.
    context.log = [this, alive = alive](std::string_view kind, std::string text) {
      std::lock_guard lock(mutex);
      logs.push_back(std::string(kind) + ": " + text);
    };
    context.mark_redemption = [this](const RedemptionRef& r, bool fulfilled,
                                     std::optional<RefundLines> lines) {
      {
        // The inner block releases `mutex` before the log hook is called: that hook locks the same
        // non-recursive mutex and would deadlock.
        std::lock_guard lock(mutex);
        marks.emplace_back(r.redemption_id, fulfilled);
      }
      // As Twitch would: the refund taken, its line told.
      if (lines && context.log) context.log("skip", std::move(lines->accepted));
    };
    // `auth` is passed on by reference, so tokens renewed on the way get back to chat_reply_task.
    context.send_chat_message = [this](const std::string& client_id, records::Auth& auth,
                                       std::string_view text) -> Result<bool> {
      return twitch_auth::send_chat_message(api, nullptr, client_id, auth, text);
    };
    // The context is copied when a reply is posted, so the copy has all the hooks and keeps
    // `alive` counted until the reply has ended.
    context.spawn_request_reply = [this](std::string text) {
      (void)spawn_short_thread(*music,
                               [copy = context, text = std::move(text)] { chat_reply_task(copy, text); });
    };
  }
  void TearDown() override {
    // The music is stopped first so that its own threads end; the loop then waits up to about 10 s
    // (2000 times 5 ms) for the remaining copies to go.
    if (run) run->stop();
    // Request and reply threads hold copies of the context (and so of `alive`) until they end.
    for (int i = 0; i < 2000 && alive.use_count() > baseline; ++i) std::this_thread::sleep_for(5ms);
  }

  std::vector<std::string> chat_posts() {
    std::vector<std::string> out;
    for (const auto& r : twitch.server().requests_to("POST", "/helix/chat/messages")) {
      auto body = json::parse_json(r.body);
      const json::Value* m = body ? body->find("message") : nullptr;
      // A body that cannot be read still adds an entry, so a malformed post shows up as "?"
      // instead of vanishing from the list.
      out.push_back(m && m->is_string() ? m->as_string() : "?");
    }
    return out;
  }
  // Polls for about 15 s (3000 times 5 ms) and returns as soon as the condition holds. The
  // condition runs without `mutex` held, so it has to lock what it reads.
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Takes `mutex` itself, so it must not be called by a test that already holds it.
  bool logged(std::string_view part) {
    std::lock_guard lock(mutex);
    return std::ranges::any_of(logs, [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  std::mutex mutex;
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  long baseline = 2;  // this one and the fixture's context; the running music's own copies come on top
  fakes::FakeMusicService fake_service;
  // Declared before the fake Twitch and its HTTP clients, which are both built from it; members
  // are initialised in this order.
  fakes::TestCertificates certificates = fakes::make_test_certificates();
  fakes::FakeTwitch twitch{certificates};
  http::HttpClients music_clients{http::ClientDefaults{.ca_file = fake_service.ca_file().string()}};
  http::HttpClients twitch_clients{http::ClientDefaults{.ca_file = certificates.ca_file.string()}};
  twitch_auth::TwitchApi api;
  platform::SystemClock clock;
  platform::fake::FakePlatform fake;
  platform::fake::FakeAudio audio{clock};
  config::SettingsStore settings{records::Config{}, fake.root.path(), fake.sealer};
  // The music state runs on the fake clock, while the context and the audio use the system clock.
  std::shared_ptr<MusicState> music = music_state_init(fake.folders, fake.clock);
  // Built from the settings, the music state and the clock, so it has to stay below all three.
  MusicContext context{settings, *music, clock};
  std::unique_ptr<MusicRun> run;
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, bool>> marks;
};

TEST_F(RequestRoad, AChatRequestIsQueuedAnsweredDownloadedAndPlayed) {
  ServerOptions options;
  options.first_port = 0;
  options.last_port = 0;
  run = start_music(context, MusicStartParts{.audio = audio, .server_options = options});
  // The running music holds context copies of its own, so the count is taken again here; otherwise
  // TearDown could wait for copies that are not request or reply threads.
  baseline = alive.use_count();
  // SetUp leaves the command word alone, so "!sr" relies on the default setting. The voice branch
  // is empty, as the music takes this message.
  chat_consumer(context,
                chat::ChatMessage{.id = "m1",
                                  .user_id = "u1",
                                  .login = "ann",
                                  .name = "Ann",
                                  .text = "!sr https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
                {});
  ASSERT_TRUE(eventually([&] { return !chat_posts().empty(); }));
  EXPECT_EQ(chat_posts()[0], "@ann, \"Title\" is queued, position 1");
  // The worker downloads the track and the native player plays it.
  ASSERT_TRUE(audio.await_sinks(1));
  // A sink exists before sound has been written to it, so the first append needs a wait of its
  // own.
  ASSERT_TRUE(eventually([&] {
    auto sinks = audio.sinks();
    return !sinks.empty() && !sinks[0]->appends.empty();
  }));
  EXPECT_EQ(audio.sinks()[0]->appends[0].rate, 24000);
  {
    std::lock_guard lock(music->queue_mutex);
    // The song has left the waiting items and become the current one.
    ASSERT_TRUE(music->queue.current);
    EXPECT_EQ(music->queue.current->id, "t1");
  }
  const auto resolves = fake_service.server().requests_to("POST", "/music/api/resolve");
  // One chat message leads to exactly one resolve call.
  ASSERT_EQ(resolves.size(), 1U);
  EXPECT_NE(resolves[0].body.find("dQw4w9WgXcQ"), std::string::npos);
  // No wait is needed: the task logs before it answers in chat, and the answer has already been
  // seen. The empty `pending` means that the song was not waiting for approval.
  EXPECT_TRUE(logged(i18n::tr("music.req.log", {{"by", "ann"},
                                                {"title", "Title"},
                                                {"source", request_source_label(RequestSource::chat)},
                                                {"pending", ""}})));
}

TEST_F(RequestRoad, ABannedWordIsLoggedAnsweredAndRefunded) {
  (void)settings.change([](records::Config& c) { c.music.banned_words = {"TITLE"}; });
  // The query does not contain the banned word; the resolved title "Title" does, so this also
  // shows that the check looks at the track and ignores case. The music is not started, as a
  // refused song needs no player.
  music_request_from_points(context, "ann", "u1", "some song", "reward-1", "red-1");
  ASSERT_TRUE(eventually([&] { return !chat_posts().empty(); }));
  const std::string why = i18n::tr("music.admit.word", {{"word", "TITLE"}});
  EXPECT_EQ(chat_posts()[0], "@ann, " + i18n::tr("music.req.refused_chat", {{"why", why}}));
  EXPECT_TRUE(logged(i18n::tr("music.req.refused_log", {{"by", "ann"}, {"why", why}})));
  // The refund is marked after the chat answer is handed over, so seeing the post does not prove
  // that the mark is there yet.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !marks.empty();
  }));
  std::lock_guard lock(mutex);
  // Comparing the whole list also proves that the redemption was marked once and not twice.
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"red-1", false}}));
}

}  // namespace
}  // namespace zt::music
