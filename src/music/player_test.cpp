#include "music/player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "codec/json/parse.hpp"
#include "music/actions.hpp"
#include "music/http/server.hpp"
#include "music/native.hpp"
#include "music/requests.hpp"
#include "music/worker.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;

json::Value parse(std::string_view text) {
  return *json::parse_json(text);
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    native = std::make_shared<NativeSender>(fake.clock);
    ASSERT_TRUE(music->native_player.set(native));
    context.log = [this](std::string_view kind, std::string text) {
      std::lock_guard lock(record_mutex);
      logs.emplace_back(kind, std::move(text));
    };
    context.mark_redemption = [this](const RedemptionRef& r, bool fulfilled,
                                     std::optional<RefundLines> lines) {
      {
        std::lock_guard lock(record_mutex);
        marks.emplace_back(r.redemption_id, fulfilled);
      }
      // As Twitch would: the refund taken, its line told.
      if (lines && context.log) context.log("skip", std::move(lines->accepted));
    };
    context.emit_main = [this](std::string_view event, std::string) {
      std::lock_guard lock(record_mutex);
      events.emplace_back(event);
    };
  }

  // Item n playing now, with a file, and the player told to load it.
  void play(std::uint64_t n, std::uint32_t duration = 200,
            std::optional<RedemptionRef> redemption = std::nullopt) {
    QueueItem item;
    item.n = n;
    item.id = "id" + std::to_string(n);
    item.title = "Song " + std::to_string(n);
    item.by = "viewer";
    item.duration = duration;
    item.status = ItemStatus::playing;
    item.redemption = redemption;
    item.file = fake.root / (std::to_string(n) + ".m4a");
    std::ofstream(*item.file) << "x";
    music->queue.current = item;
    play_next(context);
    drain();
  }
  std::vector<NativeCommand> drain() {
    std::vector<NativeCommand> got;
    bool closed = false;
    while (auto c = native->receive(0ms, closed)) got.push_back(*c);
    return got;
  }
  void progress(std::uint64_t n, double pos, std::string extra = R"(,"dur":200)") {
    player_report(context,
                  parse(R"({"e":"progress","n":)" + std::to_string(n) + R"(,"pos":)" + std::to_string(pos) +
                        extra + "}"),
                  "local");
  }
  bool current_is(std::uint64_t n) { return music->queue.current && music->queue.current->n == n; }

  // Runs `a` and `b` on two threads let go at the same moment.
  static void at_once(const std::function<void()>& a, const std::function<void()>& b) {
    std::atomic<int> ready{0};
    auto go = [&](const std::function<void()>& f) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      f();
    };
    std::thread other(go, b);
    go(a);
    other.join();
  }
  // Item `n` waiting, downloaded, with a paid redemption "r<n>".
  static QueueItem ready_item(std::uint64_t n) {
    QueueItem item;
    item.n = n;
    item.id = "id" + std::to_string(n);
    item.title = "Song " + std::to_string(n);
    item.by = "viewer";
    item.duration = 200;
    item.status = ItemStatus::ready;
    item.file = "/nonexistent/" + std::to_string(n) + ".m4a";
    item.redemption = RedemptionRef{"reward", "r" + std::to_string(n)};
    return item;
  }
  // Item `n` current and loaded, item `n + 1` ready behind it; nothing recorded yet.
  void two_tracks(std::uint64_t n) {
    {
      std::lock_guard lock(music->queue_mutex);
      music->queue.current = ready_item(n);
      music->queue.current->status = ItemStatus::playing;
      music->queue.items = {ready_item(n + 1)};
      music->queue.history.clear();
    }
    {
      std::lock_guard lock(music->player_mutex);
      music->player = PlayerStatus{};
      music->player.playing = n;
      music->player.announced = n;  // playing, and told so
    }
    drain();
    std::lock_guard lock(record_mutex);
    logs.clear();
    marks.clear();
  }
  static std::string playing_line(std::uint64_t n) {
    return "Music: playing \"Song " + std::to_string(n) + "\", requested by viewer (chat)";
  }
  std::size_t logged(std::string_view text) {
    std::lock_guard lock(record_mutex);
    return static_cast<std::size_t>(std::ranges::count_if(logs, [&](auto& l) { return l.second == text; }));
  }

  std::mutex record_mutex;
  platform::fake::FakePlatform fake;
  config::SettingsStore settings{records::Config{}, fake.root.path(), fake.sealer};
  std::shared_ptr<MusicState> music = music_state_init(fake.folders, fake.clock);
  MusicContext context{settings, *music, fake.clock, {}};
  std::shared_ptr<NativeSender> native;
  std::vector<std::pair<std::string, std::string>> logs;
  std::vector<std::pair<std::string, bool>> marks;
  std::vector<std::string> events;
};

TEST_F(PlayerTest, NearTheEndForMoreThanTwoSecondsIsPlayed) {
  play(1);
  progress(1, 199.5);  // dur - 0.5 counts
  fake.clock.advance(2s);
  progress(1, 199.5);
  EXPECT_TRUE(current_is(1));  // 2 s exactly is not enough
  fake.clock.advance(1ms);
  progress(1, 199.6);
  EXPECT_FALSE(music->queue.current);
  EXPECT_EQ(music->queue.history.size(), 1U);
}

TEST_F(PlayerTest, DurationsThatAreNotUsableKeepTheKnownOne) {
  play(1, 100);
  for (auto extra : {"", R"(,"dur":null)", R"(,"dur":0)", R"(,"dur":-3)", R"(,"dur":"9")"}) {
    progress(1, 10, extra);
    EXPECT_EQ(music->player.dur, 100.0) << extra;
  }
  progress(1, 10, R"(,"dur":150.5)");
  EXPECT_EQ(music->player.dur, 150.5);
  // With dur 0 nothing is ever near the end.
  music->player.dur = 0;
  progress(1, 0.1, R"(,"dur":0)");
  EXPECT_FALSE(music->player.near_end_since);
}

TEST_F(PlayerTest, Stuck) {
  struct Case {
    double first, second;
    std::string extra;
    bool stuck;
  };
  const std::vector<Case> cases = {
      {10.0, 10.04, "", true},
      {10.0, 10.06, "", false},
      {0.0, 0.0, "", false},
      {10.0, 10.0, R"(,"paused":true)", false},
  };
  for (const auto& c : cases) {
    logs.clear();
    play(1);
    progress(1, c.first, R"(,"dur":200)" + c.extra);
    progress(1, c.second, R"(,"dur":200)" + c.extra);
    fake.clock.advance(15001ms);
    progress(1, c.second, R"(,"dur":200)" + c.extra);
    EXPECT_EQ(!music->queue.current.has_value(), c.stuck) << c.first << " " << c.second << c.extra;
    EXPECT_EQ(!logs.empty() && logs.back().second == i18n::tr("music.stuck"), c.stuck);
    music->queue = {};
  }
}

TEST_F(PlayerTest, BothTimersDueMeansPlayed) {
  play(1, 100, RedemptionRef{"r", "paid"});
  progress(1, 99.8, R"(,"dur":100)");
  progress(1, 99.8, R"(,"dur":100)");
  fake.clock.advance(16s);
  progress(1, 99.8, R"(,"dur":100)");
  EXPECT_FALSE(music->queue.current);
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"paid", true}}));
  for (const auto& [kind, text] : logs) EXPECT_NE(kind, "skip");  // fulfilled without a log line
}

TEST_F(PlayerTest, ReportsThatChangeNothing) {
  play(5);
  for (auto report : {R"({"e":"ended","n":"5"})", R"({"e":"ended","n":-5})", R"({"e":"ended"})",
                      R"({"e":"ended","n":6})", R"({"e":"other","n":5})"}) {
    player_report(context, parse(report), "local");
    EXPECT_TRUE(current_is(5)) << report;
  }
  player_report(context, parse(R"({"e":"ended","n":5})"), "obs");  // the page, while the output is local
  EXPECT_TRUE(current_is(5));
  player_report(context, parse(R"({"e":"ended","n":5})"), "local");
  EXPECT_FALSE(music->queue.current);
}

// A player page whose media has not loaded (the browser holds the page back, the file never comes)
// moves nothing: its positions are not taken, it never ends a track, not even a short one it claims
// to be past the end of. Once it says its media plays, the same reports count.
TEST_F(PlayerTest, APlayerPageMovesThePositionOnlyOnceItsMediaLoaded) {
  (void)settings.change([](records::Config& c) { c.music.output = "obs"; });
  play(1, 30);
  const auto page = [&](std::string report) { player_report(context, parse(report), "obs"); };
  for (const char* loaded : {"", R"(,"loaded":false)", R"(,"loaded":"true")", R"(,"loaded":1)"}) {
    SCOPED_TRACE(loaded);
    page(std::string(R"({"e":"progress","n":1,"pos":21,"dur":30,"paused":false)") + loaded + "}");
    fake.clock.advance(3s);
    page(std::string(R"({"e":"progress","n":1,"pos":29.9,"dur":30,"paused":false)") + loaded + "}");
    page(std::string(R"({"e":"ended","n":1)") + loaded + "}");
    ASSERT_TRUE(current_is(1));
    std::lock_guard lock(music->player_mutex);
    EXPECT_EQ(music->player.pos, 0.0);
    EXPECT_FALSE(music->player.last_report);
  }
  page(R"({"e":"progress","n":1,"pos":0.5,"dur":30,"paused":false,"loaded":true})");
  {
    std::lock_guard lock(music->player_mutex);
    EXPECT_EQ(music->player.pos, 0.5);
  }
  page(R"({"e":"ended","n":1,"loaded":true})");
  EXPECT_FALSE(music->queue.current);
  EXPECT_EQ(music->queue.history.size(), 1U);
}

TEST_F(PlayerTest, AFailedPaidTrackIsRefundedWithALogLine) {
  play(3, 200, RedemptionRef{"r", "red-3"});
  const auto file = *music->queue.current->file;
  player_report(context, parse(R"({"e":"error","n":3})"), "local");
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"red-3", false}}));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_GE(logs.size(), 2U);
  EXPECT_EQ(logs[logs.size() - 2].second,
            i18n::tr("music.play_failed", {{"error", i18n::tr("music.player_error")}}));
  EXPECT_EQ(
      logs.back(),
      (std::pair<std::string, std::string>{
          "skip", i18n::tr("music.refunded",
                           {{"title", "Song 3"}, {"why", i18n::tr("music.not_played")}, {"by", "viewer"}})}));
}

TEST_F(PlayerTest, CommandsToTheNativePlayer) {
  play(2);
  player_command(context, parse(R"({"cmd":"seek","pos":12.5})"));
  player_command(context, parse(R"({"cmd":"seek","pos":"x"})"));
  player_command(context, parse(R"({"cmd":"volume","volume":150,"muted":true})"));
  player_command(context, parse(R"({"cmd":"pause"})"));
  player_command(context, parse(R"({"cmd":"dance"})"));
  EXPECT_EQ(drain(), (std::vector<NativeCommand>{NativeSeek{12.5}, NativeSeek{0}, NativeVolume{100, true},
                                                 NativePause{}}));
  // A load whose track has no file becomes an error report: the queue moves on.
  music->queue.current->file.reset();
  player_command(context, parse(R"({"cmd":"load","n":2})"));
  EXPECT_FALSE(music->queue.current);
  EXPECT_NE(logs.back().second.find(i18n::tr("music.no_file")), std::string::npos);
}

TEST_F(PlayerTest, ObsWithoutAServerLoadsWithAnEmptyUrl) {
  (void)settings.change([](records::Config& c) { c.music.output = "obs"; });
  music->queue.current = QueueItem{.n = 4};
  play_next(context);  // no server: the command is dropped, nothing reaches the native player
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(music->player.playing, 4U);
}

TEST_F(PlayerTest, PositionsThatAreNotUsableReadAsZero) {
  play(1);
  progress(1, 50);
  for (auto report :
       {R"({"e":"progress","n":1,"pos":1e308,"dur":200})", R"({"e":"progress","n":1,"pos":"x"})"}) {
    player_report(context, parse(report), "local");
    EXPECT_TRUE(current_is(1)) << report;
  }
  EXPECT_EQ(music->player.pos, 0.0);  // "x" reads as 0
}

TEST_F(PlayerTest, BanningIgnoresLetterCase) {
  std::vector<std::vector<std::string>> saved;
  context.save_and_publish = [&](const config::PendingSave& copy) {
    saved.push_back(copy.settings.music.banned_users);
  };
  ban_music_user(context, "viewer");
  ban_music_user(context, "Viewer");
  ASSERT_EQ(saved.size(), 2U);
  EXPECT_EQ(saved.back(), (std::vector<std::string>{"viewer"}));
  set_music_muted(context, true);
  EXPECT_TRUE(music_config(settings).muted);
}

TEST_F(PlayerTest, ProgressEmitsAreThrottled) {
  play(1);
  const auto before = events.size();
  progress(1, 1);
  progress(1, 1.5);                      // within 0.9 s of the last emit
  EXPECT_EQ(events.size(), before + 0);  // play_next just emitted
  fake.clock.advance(901ms);
  progress(1, 2);
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back(), "music-progress");
  music->active_downloads = 1;
  fake.clock.advance(901ms);
  progress(1, 3);
  EXPECT_EQ(events.back(), "music");  // while a download runs, the whole state
}

}  // namespace
}  // namespace zt::music

namespace zt::music {
namespace {

// An "ended" report and a skip of the same track, at the same moment: one of them ends it, and the
// track promoted by it is never ended too (its file kept, its points neither taken nor refunded).
TEST_F(PlayerTest, AReportAndASkipOfOneTrackEndOnlyThatTrack) {
  for (std::uint64_t n = 1; n < 2000; n += 2) {
    two_tracks(n);
    at_once([&] { player_report(context, parse(R"({"e":"ended","n":)" + std::to_string(n) + "}"), "local"); },
            [&] { (void)music_action(context, "skip", n, std::nullopt, std::nullopt); });
    ASSERT_TRUE(current_is(n + 1)) << "round " << n;
    ASSERT_EQ(music->queue.history.size(), 1U) << "round " << n;
    std::lock_guard lock(record_mutex);
    ASSERT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"r" + std::to_string(n), true}})) << n;
  }
}

// A chat "!skip" cast on a track, handled as that track's "ended" report is: the vote ends that track
// or, coming too late, nothing; the promoted track is never skipped by it.
TEST_F(PlayerTest, AVoteForATrackThatEndsMeanwhileNeverSkipsTheNext) {
  (void)settings.change([](records::Config& c) { c.music.skip_votes = 1; });
  for (std::uint64_t n = 1; n < 2000; n += 2) {
    two_tracks(n);
    at_once([&] { player_report(context, parse(R"({"e":"ended","n":)" + std::to_string(n) + "}"), "local"); },
            [&] { skip_vote(context, "ann", n, 1); });
    ASSERT_TRUE(current_is(n + 1)) << "round " << n;
    ASSERT_TRUE(music->queue.skip_voters.empty()) << "round " << n;
    std::lock_guard lock(record_mutex);
    ASSERT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"r" + std::to_string(n), true}})) << n;
  }
}

// "previous" pressed as the track it was shown for ends: whichever comes first, the track promoted
// by the "ended" report is never ended by the press (its points neither taken nor refunded), and a
// press that names a track gone by changes nothing.
TEST_F(PlayerTest, PreviousAndAnEndedReportOfOneTrackNeverEndTheNext) {
  const auto with_history = [&](std::uint64_t n) {
    two_tracks(n);
    std::lock_guard lock(music->queue_mutex);
    QueueItem old = ready_item(100000 + n);
    old.redemption.reset();
    music->queue.history = {old};
  };
  for (std::uint64_t n = 1; n < 2000; n += 2) {
    with_history(n);
    at_once([&] { player_report(context, parse(R"({"e":"ended","n":)" + std::to_string(n) + "}"), "local"); },
            [&] { (void)music_action(context, "previous", n, std::nullopt, std::nullopt); });
    {
      std::lock_guard lock(music->queue_mutex);
      const SongQueue& q = music->queue;
      const bool next_kept = (q.current && q.current->n == n + 1) ||
                             std::ranges::any_of(q.items, [&](const QueueItem& i) { return i.n == n + 1; });
      ASSERT_TRUE(next_kept) << "round " << n;
    }
    std::lock_guard lock(record_mutex);
    ASSERT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"r" + std::to_string(n), true}})) << n;
  }
  with_history(1);
  ASSERT_TRUE(music_action(context, "previous", 7, std::nullopt, std::nullopt));
  ASSERT_TRUE(music_action(context, "previous", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(current_is(1));
  EXPECT_EQ(music->queue.history.size(), 1U);
  std::lock_guard lock(record_mutex);
  EXPECT_TRUE(marks.empty());
}

// A skip from a page names the track it showed; one that names none (or a track gone by) ends
// nothing.
TEST_F(PlayerTest, ASkipThatNamesNoTrackOrAnOldOneEndsNothing) {
  two_tracks(1);
  ASSERT_TRUE(music_action(context, "skip", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(music_action(context, "skip", 7, std::nullopt, std::nullopt));
  EXPECT_TRUE(current_is(1));
  ASSERT_TRUE(music_action(context, "skip", 1, std::nullopt, std::nullopt));
  EXPECT_TRUE(current_is(2));
}

// An advance and a worker step at the same moment start the promoted track once: one load, and one
// "playing" line once the output reports it playing.
TEST_F(PlayerTest, AnAdvanceAndAWorkerStepStartTheNextTrackOnce) {
  for (std::uint64_t n = 1; n < 2000; n += 2) {
    two_tracks(n);
    at_once([&] { advance_player(context, true); }, [&] { music_worker_step(context); });
    std::size_t loads = 0;
    for (const auto& c : drain()) {
      if (const auto* load = std::get_if<NativeLoad>(&c); load && load->n == n + 1) ++loads;
    }
    ASSERT_EQ(loads, 1U) << "round " << n;
    ASSERT_EQ(logged(playing_line(n + 1)), 0U) << "round " << n;
    progress(n + 1, 0.5);
    progress(n + 1, 1.5);
    ASSERT_EQ(logged(playing_line(n + 1)), 1U) << "round " << n;
  }
}

// Switching the output goes on from the place the other output reported, and announces nothing.
TEST_F(PlayerTest, SwitchingTheOutputKeepsThePlace) {
  (void)settings.change([](records::Config& c) { c.music.output = "obs"; });
  two_tracks(1);
  {
    std::lock_guard lock(music->player_mutex);
    music->player.pos = 42.5;
  }
  const records::MusicConfig before = music_config(settings);
  (void)settings.change([](records::Config& c) { c.music.output = "local"; });
  apply_music_config_change(context, before, music_config(settings));
  music_worker_step(context);
  std::vector<NativeLoad> loads;
  for (const auto& c : drain()) {
    if (const auto* load = std::get_if<NativeLoad>(&c)) loads.push_back(*load);
  }
  ASSERT_EQ(loads.size(), 1U);
  EXPECT_EQ(loads[0].n, 1U);
  EXPECT_DOUBLE_EQ(loads[0].start, 42.5);
  EXPECT_EQ(logged(playing_line(1)), 0U);
  progress(1, 43.5);
  EXPECT_EQ(logged(playing_line(1)), 0U);
  // The next track starts from its beginning, and is announced once the player says it plays.
  advance_player(context, true);
  for (const auto& c : drain()) {
    if (const auto* load = std::get_if<NativeLoad>(&c)) {
      EXPECT_DOUBLE_EQ(load->start, 0.0);
    }
  }
  EXPECT_EQ(logged(playing_line(2)), 0U);
  progress(2, 0.5);
  EXPECT_EQ(logged(playing_line(2)), 1U);
}

}  // namespace
}  // namespace zt::music
