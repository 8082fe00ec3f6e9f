/*
 * Checks the music messages by setting the shared state directly, building a message and reading
 * its JSON back. The fixture runs on fakes and records what would go to the main window. Most
 * tests are single-threaded and touch the player without its lock. One binds a real page server to
 * compare addresses, and one emits from four threads to prove that snapshot numbers follow the
 * order in which the queue was read.
 */
#include "music/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "music/http/server.hpp"
#include "music/http/streams.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shared/config/testing/catalogues.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { config::testing::use_app_catalogues(); }

  // Declared first because the settings, the state and the context are built from its parts;
  // members are initialised in this order and destroyed in reverse.
  platform::fake::FakePlatform fake;
  config::SettingsStore settings{records::Config{}, fake.root.path(), fake.sealer};
  std::shared_ptr<MusicState> music = music_state_init(fake.folders, fake.clock);
  std::vector<std::pair<std::string, std::string>> emitted;
  // Only `emit_main` is filled in. The other callables stay empty, which the code under test has
  // to put up with.
  MusicContext context{settings, *music, fake.clock, [this](std::string_view event, std::string payload) {
                         emitted.emplace_back(event, std::move(payload));
                       }};

  // The id is derived from the number, and the fields not named here keep their defaults.
  QueueItem item(std::uint64_t n, std::uint32_t duration, ItemStatus status) {
    QueueItem i;
    i.n = n;
    i.id = "id" + std::to_string(n);
    i.duration = duration;
    i.status = status;
    return i;
  }
};

TEST_F(SnapshotTest, TotalsAndTheCurrentTrack) {
  struct Case {
    std::optional<std::uint32_t> current;  // its duration
    double pos;
    std::vector<std::pair<std::uint32_t, ItemStatus>> items;
    std::uint64_t total;
  };
  // In order: a waiting item alone counts in full; 200 - 250 stops at 0; 200 - 50.7 = 149.3 is cut
  // to 149; a NaN position counts as 0 and leaves 200; the failed 300 is passed over, which leaves
  // 60.
  const std::vector<Case> cases = {
      {std::nullopt, 0, {{100, ItemStatus::queued}}, 100},
      {200, 250, {}, 0},
      {200, 50.7, {}, 149},
      {200, std::numeric_limits<double>::quiet_NaN(), {}, 200},
      {std::nullopt, 0, {{300, ItemStatus::failed}, {60, ItemStatus::pending}}, 60},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(music->queue_mutex);
      // Emptied for each case, so that no item of the case before adds to the total.
      music->queue = {};
      // Number 9 keeps the current track apart from the waiting items, which count up from 1.
      if (c.current) music->queue.current = item(9, *c.current, ItemStatus::playing);
      std::uint64_t n = 1;
      for (auto [d, s] : c.items) music->queue.items.push_back(item(n++, d, s));
    }
    music->player.pos = c.pos;
    const json::Value snap = music_state_snapshot(context);
    EXPECT_EQ(snap.find("total")->as_unsigned(), c.total);
    EXPECT_EQ(snap.find("current")->is_null(), !c.current);
    const json::Value progress = music_progress_message(context);
    // The light message must give the same total as the full one, since a page may take it from
    // either.
    EXPECT_EQ(progress.find("total")->as_unsigned(), c.total);
    EXPECT_EQ(progress.find("n")->is_null(), !c.current);
    // A NaN position still yields a usable total above, but is itself sent as null.
    EXPECT_EQ(snap.find("pos")->is_null(), std::isnan(c.pos));
  }
}

TEST_F(SnapshotTest, WithoutAServerAndSortedKeys) {
  music->player.dur = std::numeric_limits<double>::infinity();
  music->queue.current = item(1, 100, ItemStatus::playing);
  const json::Value snap = music_state_snapshot(context);
  const std::string text = json::json_value_to_string(snap);
  // The written text has its keys in sorted order, whatever order they were set in: "current"
  // comes first and "volume" last, with 70 from the default settings.
  EXPECT_TRUE(text.starts_with(R"({"current":{)")) << text;
  EXPECT_TRUE(text.ends_with(R"("volume":70})")) << text;
  EXPECT_EQ(snap.find("current")->find("media")->as_string(), "");
  EXPECT_EQ(snap.find("url")->as_string(), "");
  EXPECT_EQ(snap.find("dock")->as_string(), "");
  EXPECT_EQ(snap.find("obs")->as_unsigned(), 0U);
  EXPECT_TRUE(snap.find("dur")->is_null());
  EXPECT_EQ(snap.find("current")->find("source_title")->as_string(), "chat");
  emit_music_state(context);
  // No server and no worker channel are set here, and the emit still reaches the main window
  // exactly once.
  ASSERT_EQ(emitted.size(), 1U);
  EXPECT_EQ(emitted[0].first, "music");
  EXPECT_TRUE(music->last_page_emit.has_value());
}

// Titles, channels, names and errors come from outside: the pages and the feed get them without
// control characters and bidi overrides.
TEST_F(SnapshotTest, OutsideTextsLoseTheirControlCharacters) {
  QueueItem odd = item(1, 60, ItemStatus::failed);
  // U+202E and U+202C open and close a bidi override and \x07 is the bell. All three go, while the
  // blank between the words stays.
  odd.title = "evil \u202elive\u202c\x07";
  odd.channel = "\u2066chan\u2069";
  // Only the escape character itself is taken out, so the rest of the colour sequence remains as
  // plain text.
  odd.by = "\x1b[1mann";
  // U+0085 is a control character outside ASCII, two bytes long in UTF-8, so looking at single
  // bytes below 0x20 would miss it.
  odd.error = "gone\u0085";
  const json::Value o = queue_item_object(odd);
  EXPECT_EQ(o.find("title")->as_string(), "evil live");
  EXPECT_EQ(o.find("channel")->as_string(), "chan");
  EXPECT_EQ(o.find("by")->as_string(), "[1mann");
  EXPECT_EQ(o.find("error")->as_string(), "gone");
  std::vector<std::string> lines;
  context.log = [&](std::string_view, std::string text) { lines.push_back(std::move(text)); };
  music_log(context, "info", "Music: playing \"\u202eevil\" \tby\x01 ann\n");
  // The tab and the line break survive; only \x01 and the bidi override are removed.
  EXPECT_EQ(lines, (std::vector<std::string>{"Music: playing \"evil\" \tby ann\n"}));
}

TEST_F(SnapshotTest, TwitchPointsNeedBothScopesAndAToken) {
  struct Case {
    std::string access;
    std::vector<std::string> scopes;
    bool points;
  };
  // One scope alone is not enough, nor are both without a token. The last case shows that order
  // and a foreign scope make no difference.
  const std::vector<Case> cases = {
      {"t", {"channel:read:redemptions"}, false},
      {"", {"channel:read:redemptions", "channel:manage:redemptions"}, false},
      {"t", {"channel:manage:redemptions", "x", "channel:read:redemptions"}, true},
  };
  for (const auto& c : cases) {
    (void)settings.change([&](records::Config& cfg) {
      cfg.twitch_auth.access = c.access;
      cfg.twitch_auth.scopes = c.scopes;
      cfg.twitch_auth.login = "me";
    });
    // Copies the value out of the temporary snapshot, which is gone at the end of this statement;
    // a pointer kept from `find` would dangle.
    const json::Value twitch = *music_state_snapshot(context).find("twitch");
    EXPECT_EQ(twitch.find("points")->as_bool(), c.points);
    EXPECT_EQ(twitch.find("login")->as_string(), "me");
  }
}

TEST_F(SnapshotTest, PlayingHereWithinFiveSeconds) {
  struct Case {
    bool loaded;
    std::chrono::milliseconds ago;
    bool here;
  };
  // An age of 4900 ms is cut to 4 s and passes, 5000 ms gives 5 and fails. A report just in does
  // not help when no track is loaded, and one stamped a second ahead of the clock counts as fresh.
  for (auto [loaded, ago, here] : {Case{true, 4900ms, true}, Case{true, 5000ms, false},
                                   Case{false, 0ms, false}, Case{true, -1000ms, true}}) {
    music->player.playing = loaded ? std::optional<std::uint64_t>(1) : std::nullopt;
    music->player.last_report = fake.clock.now() - ago;
    EXPECT_EQ(music_state_snapshot(context).find("playing_here")->as_bool(), here) << ago.count();
    EXPECT_EQ(music_progress_message(context).find("playing_here")->as_bool(), here);
  }
}

TEST_F(SnapshotTest, WithTheServerThePagesGetTheStateAndTheAddresses) {
  ServerOptions options;
  // Port 0 lets the system choose a free one, so the addresses are not known beforehand and are
  // compared with the server's own answers.
  options.first_port = 0;
  options.last_port = 0;
  auto server = bind_music_server({"pk", "dk"}, ServerHooks{}, fake.clock, options);
  ASSERT_TRUE(server);
  ASSERT_TRUE(music->server.set(*server));
  music->queue.current = item(4, 100, ItemStatus::playing);
  const json::Value snap = music_state_snapshot(context);
  EXPECT_EQ(snap.find("url")->as_string(), (*server)->music_page_url());
  EXPECT_EQ(snap.find("dock")->as_string(), (*server)->dock_page_url());
  EXPECT_EQ(snap.find("current")->find("media")->as_string(), (*server)->media_url(4));
  const json::Value seek = player_command_message("seek", json::Value(json::Object{{"pos", 12.5}}));
  // Sorted again: "t" and "cmd" are added after "pos", yet "cmd" is written first.
  EXPECT_EQ(json::json_value_to_string(seek), R"({"cmd":"seek","pos":12.5,"t":"cmd"})");
  (*server)->stop();
}

// Emits from many threads at once, each after its own change of the queue: a page that keeps the
// highest-numbered state it got ends with the queue as it is.
TEST_F(SnapshotTest, TheNewestSnapshotHasTheHighestNumber) {
  // Guards the two values below, because `emit_main` runs on whichever thread is emitting.
  std::mutex got_mutex;
  std::uint64_t best_seq = 0;
  std::size_t best_items = 0;
  context.emit_main = [&](std::string_view, std::string payload) {
    auto v = json::parse_json(payload);
    ASSERT_TRUE(v);
    std::lock_guard lock(got_mutex);
    const std::uint64_t seq = v->find("seq")->as_unsigned();
    // States may arrive out of order; an older one must not overwrite the item count of a newer
    // one.
    if (seq > best_seq) {
      best_seq = seq;
      best_items = v->find("items")->as_array().size();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        {
          // Released before the emit, which takes the same lock to build its snapshot.
          std::lock_guard lock(music->queue_mutex);
          // Gives each item its own number across the threads: thread 2 at i = 5 makes 2006.
          music->queue.items.push_back(
              item(static_cast<std::uint64_t>(t * 1000 + i + 1), 10, ItemStatus::queued));
        }
        emit_music_state(context);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads times 60 rounds. Each push comes before its own thread's snapshot, and none of those
  // is numbered above 240, so snapshot 240 must see all 240 items.
  EXPECT_EQ(best_items, 240U);
  EXPECT_EQ(best_seq, 240U);
}

// The player pages' view made from the snapshot equals the one read back from its text, number
// included, and carries no queue.
TEST_F(SnapshotTest, ThePageViewOfASnapshotIsTheViewOfItsText) {
  music->queue.current = item(4, 100, ItemStatus::playing);
  // A word that occurs nowhere else in the state, so finding it in the view would show that the
  // requester's name got through.
  music->queue.current->by = "requester";
  music->queue.items.push_back(item(5, 10, ItemStatus::queued));
  const json::Value snap = music_state_snapshot(context);
  const std::string view = json::json_value_to_string(page_view_of_state(snap));
  EXPECT_EQ(view, page_view_of_message(json::json_value_to_string(snap)));
  EXPECT_NE(view.find(R"("seq":)"), std::string::npos);
  EXPECT_EQ(view.find("requester"), std::string::npos);
  EXPECT_EQ(view.find("items"), std::string::npos);
}

}  // namespace
}  // namespace zt::music
