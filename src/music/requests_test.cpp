#include "music/requests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "codec/json/parse.hpp"
#include "core/unicode_text.hpp"
#include "fakes/http_server.hpp"
#include "fakes/music_service.hpp"
#include "music/service.hpp"
#include "music/startup.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;

class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    context.service = std::make_shared<MusicService>(clients, fake_service.base_url(), service_clock);
    context.log = [this, alive = alive](std::string_view kind, std::string text) {
      std::lock_guard lock(mutex);
      logs.emplace_back(std::string(kind) + ": " + text);
    };
    context.mark_redemption = [this](const RedemptionRef& r, bool fulfilled,
                                     std::optional<RefundLines> lines) {
      {
        std::lock_guard lock(mutex);
        marks.emplace_back(r.redemption_id, fulfilled);
      }
      // As Twitch would: the refund taken, its line told.
      if (lines && context.log) context.log("skip", std::move(lines->accepted));
    };
    context.spawn_request_reply = [this](std::string text) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(text));
    };
    context.emit_main = [this](std::string_view event, std::string) {
      std::lock_guard lock(mutex);
      events.emplace_back(event);
    };
    context.river_ask = [this](const std::string& text) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      asked.push_back(text);
      return river;
    };
    context.who_allows = [this](const records::Config&, const records::Who&,
                                const chat::ChatMessage&) -> std::expected<bool, std::string> {
      std::lock_guard lock(mutex);
      ++checks;
      return allowed;
    };
  }

  // Every request thread holds a copy of the context; the test ends once none is left.
  void TearDown() override {
    EXPECT_TRUE(wait_for([&] { return alive.use_count() == 2; }));  // this one and the fixture's context
  }

  void configure(const std::function<void(records::Config&)>& change) { (void)settings.change(change); }

  chat::ChatMessage chat(std::string text, std::string login = "ann") {
    return chat::ChatMessage{
        .id = "m", .user_id = "u-" + login, .login = login, .name = login, .text = std::move(text)};
  }

  // Runs the consumer; whether the voice got the message.
  bool consume(const chat::ChatMessage& message) {
    bool voiced = false;
    chat_consumer(context, message,
                  [&](const chat::ChatMessage&, platform::MonotonicTime) { voiced = true; });
    return voiced;
  }

  // The queries that reached the music service's resolve.
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (const auto& r : fake_service.server().requests_to("POST", "/music/api/resolve")) {
      auto body = json::parse_json(r.body);
      const json::Value* q = body ? body->find("query") : nullptr;
      out.push_back(q && q->is_string() ? q->as_string() : "?");
    }
    return out;
  }

  // Waits (on the request threads' own progress) until `done` holds.
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (done()) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // A request thread is over once it logged its outcome.
  bool wait_logs(std::size_t count) {
    return wait_for([&] { return logs.size() >= count; });
  }

  std::mutex mutex;
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  fakes::FakeMusicService fake_service;
  http::HttpClients clients{http::ClientDefaults{.ca_file = fake_service.ca_file().string()}};
  platform::SystemClock service_clock;
  platform::fake::FakePlatform fake;
  config::SettingsStore settings{records::Config{}, fake.root.path(), fake.sealer};
  std::shared_ptr<MusicState> music = music_state_init(fake.folders, fake.clock);
  MusicContext context{settings, *music, fake.clock};
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, bool>> marks;
  std::vector<std::string> replies;
  std::vector<std::string> events;
  std::vector<std::string> asked;
  std::optional<std::string> river;
  std::expected<bool, std::string> allowed = true;
  int checks = 0;
};

TEST_F(RequestsTest, ChatIntake) {
  configure([](records::Config& c) {
    c.music.chat.on = true;
    c.music.chat.cooldown_s = 0;
    c.music.skip_votes = 2;
  });
  const std::string how = "@ann, " + i18n::tr("music.req.how", {{"command", "!sr"}});
  const std::string nothing = "@ann, " + i18n::tr("music.req.nothing");
  struct Case {
    std::string text;
    bool voiced;
    std::vector<std::string> replies;
    bool requests;
  };
  const std::vector<Case> cases = {
      {"!SR  Title of a song", false, {}, true},
      {"!sr", false, {how}, false},
      {"!sr x", false, {how}, false},
      {"!song", false, {nothing}, false},
      {"!ПЕСНЯ", false, {nothing}, false},
      {"  !Трек  now", false, {nothing}, false},
      {"!ПІСНЯ", false, {nothing}, false},
      {"!skip", false, {}, false},
      {"!srx title", true, {}, false},
      {"hello", true, {}, false},
  };
  const std::string queued = "@ann, \"Title\" is queued, position 1";
  std::size_t requested = 0;
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      replies.clear();
    }
    EXPECT_EQ(consume(chat(c.text)), c.voiced) << c.text;
    if (c.requests) {
      // The request runs on a thread of its own: its answer comes with its outcome, not before the
      // next message.
      ++requested;
      ASSERT_TRUE(wait_logs(requested)) << c.text;
      ASSERT_TRUE(wait_for([&] { return !replies.empty(); })) << c.text;
      std::lock_guard lock(mutex);
      EXPECT_EQ(replies, std::vector<std::string>{queued}) << c.text;
      continue;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(replies, c.replies) << c.text;
  }
  EXPECT_EQ(queries(), (std::vector<std::string>{"Title of a song"}));
}

TEST_F(RequestsTest, SwitchesDecideWhichBranchTakesTheMessage) {
  // Requests from chat off: "!song" and "!skip" stay with the music, the command goes to the voice.
  configure([](records::Config& c) {
    c.music.chat.on = false;
    c.music.skip_votes = 1;
  });
  EXPECT_FALSE(consume(chat("!song")));
  EXPECT_FALSE(consume(chat("!skip")));
  EXPECT_TRUE(consume(chat("!sr some title")));
  // A vote while nothing plays records nothing and only republishes the state.
  EXPECT_TRUE(music->queue.skip_voters.empty());
  EXPECT_EQ(events, (std::vector<std::string>{"music"}));
  // Music off: everything is the voice's.
  configure([](records::Config& c) {
    c.music.enabled = false;
    c.music.chat.on = true;
  });
  for (auto text : {"!song", "!skip", "!sr a title", "!трек"}) EXPECT_TRUE(consume(chat(text))) << text;
  EXPECT_EQ(replies.size(), 1U);  // the one "!song" answer above
  EXPECT_TRUE(queries().empty());
}

TEST_F(RequestsTest, SkipVotesAdvanceOnceEnoughViewersVoted) {
  configure([](records::Config& c) { c.music.skip_votes = 2; });
  music->queue.current = QueueItem{.id = "a", .title = "A", .by = "bob", .n = 1};
  consume(chat("!skip", "ann"));
  consume(chat("!SKIP", "ann"));
  EXPECT_TRUE(music->queue.current.has_value());
  consume(chat("!skip", "cid"));
  EXPECT_FALSE(music->queue.current.has_value());
  EXPECT_EQ(logs, (std::vector<std::string>{"info: " + i18n::tr("music.req.skipped")}));
}

TEST_F(RequestsTest, ChatCooldown) {
  configure([](records::Config& c) { c.music.chat.on = true; });
  consume(chat("!sr first song"));
  ASSERT_TRUE(wait_logs(1));
  fake.clock.advance(119900ms);
  consume(chat("!sr second song"));  // 119.9 s: ignored without a word
  auto boss = chat("!sr boss song");
  boss.user_id = "u-boss";
  boss.broadcaster = true;
  consume(boss);  // the broadcaster is never held back
  ASSERT_TRUE(wait_logs(2));
  fake.clock.advance(100ms);
  consume(chat("!sr third song"));  // 120 s
  ASSERT_TRUE(wait_logs(3));
  EXPECT_EQ(queries(), (std::vector<std::string>{"first song", "boss song", "third song"}));
  EXPECT_TRUE(replies.size() >= 1U);  // the queued answers; none for the ignored one
  for (const auto& r : replies) EXPECT_EQ(r.find("second"), std::string::npos);
}

TEST_F(RequestsTest, AViewerTheRulesRefuseGetsNoAnswerAndNoCooldown) {
  configure([](records::Config& c) { c.music.chat.on = true; });
  allowed = false;
  consume(chat("!sr a song"));
  ASSERT_TRUE(wait_for([&] { return checks == 1; }));
  allowed = std::unexpected(std::string("no Twitch"));
  consume(chat("!sr a song"));
  ASSERT_TRUE(wait_logs(1));
  EXPECT_EQ(logs[0], "error: " + i18n::tr("music.req.follow_failed", {{"error", "no Twitch"}}));
  EXPECT_TRUE(replies.empty());
  std::lock_guard lock(music->viewer_times_mutex);
  EXPECT_TRUE(music->viewer_times.empty());
}

TEST_F(RequestsTest, PointsInput) {
  music_request_from_points(context, "ann", "u1", "  x ", "rw", "red1");
  EXPECT_EQ(logs, (std::vector<std::string>{"skip: " + i18n::tr("music.req.empty", {{"login", "ann"}})}));
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"red1", false}}));
  std::string long_input;
  for (int i = 0; i < 300; ++i) long_input += (i % 2 ? "я" : "a");
  music_request_from_points(context, "ann", "u1", long_input, "rw", "red2");
  ASSERT_TRUE(wait_logs(2));
  ASSERT_EQ(queries().size(), 1U);
  EXPECT_EQ(scalar_count(queries()[0]), 200U);
  EXPECT_TRUE(long_input.starts_with(queries()[0]));
  std::lock_guard lock(music->queue_mutex);
  ASSERT_EQ(music->queue.items.size(), 1U);
  EXPECT_EQ(music->queue.items[0].redemption, (RedemptionRef{"rw", "red2"}));
}

TEST_F(RequestsTest, DonationMinimumAndLink) {
  records::Config config;
  config.music.donation.min = 100;
  const std::string link = "song https://youtu.be/dQw4w9WgXcQ please";
  EXPECT_FALSE(music_request_from_donation(context, config, "Don", 99.99, link));
  EXPECT_FALSE(music_request_from_donation(context, config, "Don", 500, "no song here"));
  config.music.donation.on = false;
  EXPECT_FALSE(music_request_from_donation(context, config, "Don", 500, link));
  config.music.donation.on = true;
  EXPECT_TRUE(music_request_from_donation(context, config, "", 99.997, link));
  ASSERT_TRUE(wait_logs(1));
  EXPECT_EQ(queries(), (std::vector<std::string>{"https://youtu.be/dQw4w9WgXcQ"}));
  std::lock_guard lock(music->queue_mutex);
  ASSERT_EQ(music->queue.items.size(), 1U);
  EXPECT_EQ(music->queue.items[0].by, i18n::tr("common.anonymous"));
  EXPECT_TRUE(replies.empty());  // donors are not answered in chat
}

TEST_F(RequestsTest, Processing) {
  const std::string title = "Title";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    RequestSource source;
    std::optional<RedemptionRef> redemption;
    std::string log;
    std::vector<std::string> replies;
    std::vector<std::pair<std::string, bool>> marks;
  };
  const std::string queued_log =
      "info: " + i18n::tr("music.req.log", {{"by", "ann"},
                                            {"title", title},
                                            {"source", request_source_label(RequestSource::chat)},
                                            {"pending", ""}});
  auto refused = [](std::string why) {
    return "skip: " + i18n::tr("music.req.refused_log", {{"by", "ann"}, {"why", why}});
  };
  auto refused_chat = [](std::string why) {
    return "@ann, " + i18n::tr("music.req.refused_chat", {{"why", why}});
  };
  const std::vector<Case> cases = {
      {"queued",
       [] {},
       RequestSource::chat,
       std::nullopt,
       queued_log,
       {"@ann, " + i18n::tr("music.req.queued_chat", {{"title", title}, {"place", 1}, {"pending", ""}})},
       {}},
      {"off",
       [this] { configure([](records::Config& c) { c.music.enabled = false; }); },
       RequestSource::points,
       RedemptionRef{"rw", "r1"},
       refused(i18n::tr("music.req.off")),
       {refused_chat(i18n::tr("music.req.off"))},
       {{"r1", false}}},
      {"service refuses",
       [this] { fake_service.resolve_answer(200, R"({"ok":false,"reason":"geo blocked"})"); },
       RequestSource::chat,
       std::nullopt,
       refused("geo blocked"),
       {refused_chat("geo blocked")},
       {}},
      {"river objects",
       [this] { river = "rude words"; },
       RequestSource::points,
       RedemptionRef{"rw", "r2"},
       refused("Corvel: rude words"),
       {refused_chat("Corvel: rude words")},
       {{"r2", false}}},
      {"banned word",
       [this] { configure([](records::Config& c) { c.music.banned_words = {"tit"}; }); },
       RequestSource::donation,
       std::nullopt,
       refused(i18n::tr("music.admit.word", {{"word", "tit"}})),
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)settings.change([](records::Config& s) { s = records::Config{}; });
    fake_service.resolve_answer(200,
                                R"({"ok":true,"id":"t1","title":"Title","channel":"Chan","duration":200})");
    river.reset();
    music->queue = SongQueue{};
    logs.clear();
    replies.clear();
    marks.clear();
    c.arrange();
    music_request_task(
        context,
        SongRequest{.query = "q", .by = "ann", .user = "u", .redemption = c.redemption, .source = c.source});
    EXPECT_EQ(logs, (std::vector<std::string>{c.log}));
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(marks, c.marks);
  }
  EXPECT_EQ(asked.back(), "Title Chan");
}

TEST_F(RequestsTest, ApprovalAddsTheAwaitingSuffixExceptForTheStreamer) {
  configure([](records::Config& c) { c.music.approve = true; });
  music_request_task(context,
                     SongRequest{.query = "q", .by = "ann", .user = "u", .source = RequestSource::chat});
  const std::string awaiting = i18n::tr("music.req.awaiting");
  ASSERT_EQ(replies.size(), 1U);
  EXPECT_EQ(replies[0], "@ann, " + i18n::tr("music.req.queued_chat",
                                            {{"title", "Title"}, {"place", 1}, {"pending", awaiting}}));
  EXPECT_NE(logs[0].find(awaiting), std::string::npos);
  fake_service.resolve_answer(200, R"({"ok":true,"id":"t2","title":"Other","channel":"C","duration":20})");
  music_request_task(
      context,
      SongRequest{.query = "q", .by = i18n::tr("music.by_streamer"), .source = RequestSource::streamer});
  EXPECT_EQ(replies.size(), 1U);  // the streamer is never answered in chat
  ASSERT_EQ(logs.size(), 2U);
  EXPECT_EQ(logs[1].find(awaiting), std::string::npos);
}

TEST_F(RequestsTest, ChatRepliesRenewTokensOnlyWhileTheSignInHolds) {
  configure([](records::Config& c) {
    c.twitch_auth.access = "old";
    c.twitch_auth.refresh = "r0";
  });
  context.builtin_client_id = "built-in";
  std::vector<std::string> sent;
  context.send_chat_message = [&](const std::string& client_id, records::Auth& auth,
                                  std::string_view text) -> Result<bool> {
    sent.push_back(client_id + " " + std::string(text));
    auth.access = "new";
    auth.refresh = "r1";
    return std::unexpected(Fail{"twitch.offline", {{"error", "down"}}});
  };
  chat_reply_task(context, "@ann, hi");
  EXPECT_EQ(sent, (std::vector<std::string>{"built-in @ann, hi"}));
  EXPECT_EQ(logs.size(), 1U);
  EXPECT_EQ(settings.snapshot().twitch_auth.access, "new");
  // Another sign-in in the meantime: the renewed tokens are dropped.
  context.send_chat_message = [&](const std::string&, records::Auth& auth, std::string_view) -> Result<bool> {
    (void)settings.change([](records::Config& c) { c.twitch_auth.refresh = "someone else"; });
    auth.access = "newer";
    return true;
  };
  chat_reply_task(context, "x");
  EXPECT_EQ(settings.snapshot().twitch_auth.access, "new");
  // No access token: nothing is sent.
  configure([](records::Config& c) { c.twitch_auth.access.clear(); });
  sent.clear();
  chat_reply_task(context, "x");
  EXPECT_TRUE(sent.empty());
}

// What the program says in chat carries titles and names from viewers and the music service: it
// reaches Twitch without control and bidi characters, so that no viewer sees the rest reversed.
TEST_F(RequestsTest, ChatRepliesLoseControlAndBidiCharacters) {
  configure([](records::Config& c) {
    c.music.song_reply = true;
    c.twitch_auth.access = "tok";
  });
  std::vector<std::string> sent;
  context.send_chat_message = [&](const std::string&, records::Auth&, std::string_view text) -> Result<bool> {
    sent.emplace_back(text);
    return true;
  };
  context.spawn_request_reply = [&](std::string text) { chat_reply_task(context, std::move(text)); };
  struct Case {
    std::string title;
    std::string by;
    std::string shown_title;
    std::string shown_by;
  };
  const std::vector<Case> cases = {
      {"\u202eevil", "ann", "evil", "ann"},
      {"bell\a\a", "b\u2066o\u2069b", "bell", "bob"},
      {"esc\x1b[2J", "c\u202ad\u202c", "esc[2J", "cd"},
      {"c1\u0085\u009b", "z\x7f", "c1", "z"},
      {"\u200flrm and tab\t", "amy", "\u200flrm and tab\t", "amy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown_title);
    {
      std::lock_guard lock(music->queue_mutex);
      QueueItem item;
      item.n = 1;
      item.title = c.title;
      item.by = c.by;
      music->queue.current = item;
    }
    sent.clear();
    EXPECT_FALSE(consume(chat("!song")));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], "@ann, " + i18n::tr("music.req.now", {{"title", c.shown_title}, {"by", c.shown_by}}));
  }
}

TEST_F(RequestsTest, HugeAndHostileTextsAreTakenOnce) {
  configure([](records::Config& c) { c.music.chat.on = true; });
  std::string huge = "!sr ";
  huge.append(1 << 20, 'a');
  consume(chat(huge));
  ASSERT_TRUE(wait_logs(1));
  std::string links;
  for (int i = 0; i < 2000; ++i)
    links += "!sr песня: https://youtu.be/dQw4w9WgXcQ " + std::to_string(i) + " ";
  records::Config config;
  EXPECT_TRUE(music_request_from_donation(context, config, "Don", 500, links));
  ASSERT_TRUE(wait_logs(2));
  // The same song twice: the second is refused as already queued.
  std::lock_guard lock(music->queue_mutex);
  EXPECT_EQ(music->queue.items.size(), 1U);
}

}  // namespace
}  // namespace zt::music

namespace zt::music {
namespace {

// No thread for a request: that one paid request is refused and refunded, the next one goes on.
TEST_F(RequestsTest, ARequestWithNoThreadIsRefundedAndTheNextOneGoesOn) {
  configure([](records::Config& c) { c.music.enabled = true; });
  music->before_thread_start = [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  music_request_from_points(context, "ann", "u1", "some song", "rw", "red1");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"red1", false}}));
    ASSERT_EQ(logs.size(), 1U);
    EXPECT_NE(logs[0].find(i18n::tr("music.req.no_thread")), std::string::npos) << logs[0];
  }
  EXPECT_EQ(music->short_threads.load(), 0U);
  music->before_thread_start = nullptr;
  music_request_from_points(context, "ann", "u1", "other song", "rw", "red2");
  ASSERT_TRUE(wait_logs(2));
  EXPECT_TRUE(wait_music_threads(*music, 10s));
  std::lock_guard lock(music->queue_mutex);
  EXPECT_EQ(music->queue.items.size(), 1U);
}

// The music's end cuts a resolve that the service never answers, and the paid request is refunded,
// not queued: the exit's wait ends well within its time.
TEST_F(RequestsTest, TheEndCutsAStalledRequestAndRefundsIt) {
  configure([](records::Config& c) { c.music.enabled = true; });
  fake_service.server().stall("POST", "/music/api/resolve", "");
  music_request_from_points(context, "ann", "u1", "some song", "rw", "red1");
  ASSERT_TRUE(
      wait_for([&] { return fake_service.server().requests_to("POST", "/music/api/resolve").size() == 1; }));
  const auto began = std::chrono::steady_clock::now();
  music_app_closed(context);
  EXPECT_TRUE(wait_music_threads(*music, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  fake_service.server().release_stalls();
  // A request after the end starts nothing and is refunded at once.
  music_request_from_points(context, "bob", "u2", "late song", "rw", "red2");
  EXPECT_EQ(music->short_threads.load(), 0U);
  EXPECT_EQ(music->short_work.workers(), 0U);
  std::lock_guard lock(mutex);
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"red1", false}, {"red2", false}}));
  EXPECT_TRUE(music->queue.items.empty());
}

// A raid of "!sr" against a music service that never answers: a few workers take requests, a few
// more wait, the rest are dropped at once, and the end still cuts them all short.
TEST_F(RequestsTest, AFloodOfRequestsAgainstAStalledServiceUsesAFewWorkers) {
  configure([](records::Config& c) {
    c.music.enabled = true;
    c.music.chat.on = true;
    c.music.chat.cooldown_s = 0;
  });
  fake_service.server().stall("POST", "/music/api/resolve", "");
  // The process's threads but the fake service's own (its workers start as it pleases).
  const auto threads = [] {
    std::size_t n = 0;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(t.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name != fakes::kFakeHttpThreadName) ++n;
    }
    return n;
  };
  const auto dropped_line = [](std::uint64_t count) {
    return "skip: " + i18n::tr("music.req.dropped_requests", {{"count", count}});
  };
  const std::size_t before = threads();
  for (int i = 0; i < 500; ++i) consume(chat("!sr song " + std::to_string(i), "v" + std::to_string(i)));
  ASSERT_TRUE(wait_for([&] {
    return fake_service.server().requests_to("POST", "/music/api/resolve").size() == kShortWorkers;
  }));
  EXPECT_EQ(music->short_work.workers(), kShortWorkers);
  EXPECT_EQ(music->short_threads.load(), kShortWorkers + kShortQueued);
  // One more waits for the drops' window, and the fake service's own threads may still be starting
  // when `before` was taken; a thread per message would be hundreds, one per accepted request 36.
  EXPECT_LE(threads(), before + kShortWorkers + 1 + 16);
  // A redemption in the middle of the raid is not refused: it waits its turn.
  music_request_from_points(context, "payer", "u-payer", "paid song", "rw", "paid1");
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(marks.empty());
  }

  // The drops are told once their window is over, in one line with their count.
  const std::uint64_t dropped = 500 - (kShortWorkers + kShortQueued);
  ASSERT_TRUE(fake.clock.await_waiting(1));
  fake.clock.advance(chat::kDropWindow - 1s);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(logs.empty());
  }
  fake.clock.advance(1s);
  ASSERT_TRUE(wait_logs(1));
  // A second wave later on: a line of its own, again only when its window is over.
  for (int i = 0; i < 100; ++i) consume(chat("!sr again " + std::to_string(i), "w" + std::to_string(i)));
  ASSERT_TRUE(fake.clock.await_waiting(1));
  fake.clock.advance(chat::kDropWindow);
  ASSERT_TRUE(wait_logs(2));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(logs, (std::vector<std::string>{dropped_line(dropped), dropped_line(100)}));
  }

  const auto began = std::chrono::steady_clock::now();
  music_app_closed(context);
  EXPECT_TRUE(wait_music_threads(*music, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  fake_service.server().release_stalls();
  EXPECT_EQ(music->short_threads.load(), 0U);
  EXPECT_TRUE(music->queue.items.empty());
  // The waiting redemption ended with the music, refunded.
  std::lock_guard lock(mutex);
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"paid1", false}}));
}

// Song redemptions arriving together against a quick service are all queued while the queue has
// room, however few workers there are: paid work waits, it is never refused as too busy.
TEST_F(RequestsTest, RedemptionsArrivingTogetherAreAllQueuedWhileTheQueueHasRoom) {
  configure([](records::Config& c) {
    c.music.enabled = true;
    c.music.max_queue = 100;
    c.music.per_viewer = 0;
  });
  // Each query its own track.
  fake_service.server().route(
      "POST", "/music/api/resolve", [](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse_json(request.body);
        const json::Value* q = body ? body->find("query") : nullptr;
        const std::string id = q && q->is_string() ? q->as_string() : "?";
        response.status = 200;
        response.set_content(
            R"({"ok":true,"id":")" + id + R"(","title":")" + id + R"(","channel":"Chan","duration":200})",
            "application/json");
      });
  constexpr int kAtOnce = 40;
  static_assert(kAtOnce > kShortWorkers + kShortQueued);
  for (int i = 0; i < kAtOnce; ++i) {
    const std::string name = "v" + std::to_string(i);
    music_request_from_points(context, name, "u-" + name, "song " + std::to_string(i), "rw",
                              "red" + std::to_string(i));
  }
  ASSERT_TRUE(wait_logs(kAtOnce));
  EXPECT_TRUE(wait_music_threads(*music, 10s));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(marks.empty());
  EXPECT_EQ(music->queue.items.size(), static_cast<std::size_t>(kAtOnce));
}

}  // namespace
}  // namespace zt::music
