/*
 * Drives the music actions through music_action and music_control_request on a fake platform, with
 * the real queue and settings store. The fixture replaces the outside callbacks with recorders and
 * registers a native sender, so a test can compare the player commands, redemption marks, replies,
 * logs, events and saves that an action caused. Most tests fill the queue directly, act, then
 * check both the queue and those records.
 */
#include "music/actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/json/parse.hpp"
#include "music/native.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fixture, so queue numbers, settings and records start anew.
class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded first, because the tests compare against translated texts.
    config::testing::use_app_catalogues();
    native = std::make_shared<NativeSender>(fake.clock);
    ASSERT_TRUE(music->native_player.set(native));
    // Predictable bytes that still differ from one key to the next, which the key test relies on.
    fake.random.use_counting_bytes();
    context.random = &fake.random;
    context.log = [this](std::string_view kind, std::string text) {
      logs.emplace_back(std::string(kind) + ": " + text);
    };
    context.mark_redemption = [this](const RedemptionRef& r, bool fulfilled,
                                     std::optional<RefundLines> lines) {
      // Only a refund that brings its lines is logged, which is how the reason for a removal gets
      // into `logs`.
      marks.emplace_back(r.redemption_id, fulfilled);
      // As Twitch would: the refund taken, its line told.
      if (lines && context.log) context.log("skip", std::move(lines->accepted));
    };
    context.spawn_request_reply = [this](std::string text) { replies.push_back(std::move(text)); };
    context.emit_main = [this](std::string_view event, std::string payload) {
      // The payload of a "music" event is dropped, so tests can count state updates without
      // comparing the whole state.
      events.emplace_back(std::string(event) + " " + (event == "music" ? "" : payload));
    };
    context.save_and_publish = [this](const config::PendingSave&) { ++saves; };
  }

  // The redemption id is "r" and the number, so a mark such as {"r3", false} points to item 3. The
  // track id is "id3" unless a test passes its own.
  QueueItem item(std::uint64_t n, std::string by = "ann", std::string id = "") {
    QueueItem i;
    i.n = n;
    i.id = id.empty() ? "id" + std::to_string(n) : id;
    i.title = "Song " + std::to_string(n);
    i.by = std::move(by);
    i.source = RequestSource::points;
    i.redemption = RedemptionRef{"rw", "r" + std::to_string(n)};
    return i;
  }
  void queue(std::initializer_list<std::uint64_t> numbers) {
    for (auto n : numbers) music->queue.items.push_back(item(n));
    // Keeps last_n at or above the numbers used here, as the queue would. The list must not be
    // empty, since the largest element is dereferenced.
    music->queue.last_n =
        std::max<std::uint64_t>(music->queue.last_n, *std::max_element(numbers.begin(), numbers.end()));
  }
  std::vector<std::uint64_t> waiting() {
    std::vector<std::uint64_t> out;
    for (const auto& i : music->queue.items) out.push_back(i.n);
    return out;
  }
  // Takes everything sent so far without waiting, so a second call returns only what came after
  // the first.
  std::vector<NativeCommand> drain() {
    std::vector<NativeCommand> got;
    bool closed = false;
    while (auto c = native->receive(0ms, closed)) got.push_back(*c);
    return got;
  }
  ActionResult act(std::string_view action, std::optional<std::uint64_t> n = std::nullopt,
                   std::optional<double> value = std::nullopt,
                   std::optional<std::string> text = std::nullopt) {
    return music_action(context, action, n, value, std::move(text));
  }

  platform::fake::FakePlatform fake;
  config::SettingsStore settings{records::Config{}, fake.root.path(), fake.sealer};
  std::shared_ptr<MusicState> music = music_state_init(fake.folders, fake.clock);
  // Declared after the settings, the music state and the platform because it is built from them.
  MusicContext context{settings, *music, fake.clock};
  std::shared_ptr<NativeSender> native;
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, bool>> marks;
  std::vector<std::string> replies;
  std::vector<std::string> events;
  int saves = 0;
};

TEST_F(ActionsTest, PlayerCommands) {
  struct Case {
    std::string action;
    std::optional<double> value;
    NativeCommand sent;
    std::uint8_t stored_volume;
  };
  // The rows share one settings store, so their order matters: the rows before the first volume
  // change expect the default of 70, and the last row leaves 0 for the mute check below.
  const std::vector<Case> cases = {
      {"play", {}, NativePlay{}, 70},
      {"pause", {}, NativePause{}, 70},
      {"seek", -5.0, NativeSeek{0}, 70},
      {"seek", {}, NativeSeek{0}, 70},
      {"seek", 42.5, NativeSeek{42.5}, 70},
      {"replay", {}, NativeSeek{0}, 70},
      {"volume", 250.0, NativeVolume{100, false}, 100},
      {"volume", 33.9, NativeVolume{33, false}, 33},
      {"volume", {}, NativeVolume{70, false}, 70},
      {"volume", -3.0, NativeVolume{0, false}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    events.clear();
    ASSERT_TRUE(act(c.action, std::nullopt, c.value));
    EXPECT_EQ(drain(), (std::vector<NativeCommand>{c.sent}));
    EXPECT_EQ(settings.snapshot().music.volume, c.stored_volume);
    // One state update for each action; the list is cleared at the start of each round.
    EXPECT_EQ(events, (std::vector<std::string>{"music "}));
  }
  ASSERT_TRUE(act("mute"));
  EXPECT_EQ(drain(), (std::vector<NativeCommand>{NativeVolume{0, true}}));  // the stored volume, muted
  EXPECT_TRUE(settings.snapshot().music.muted);
}

TEST_F(ActionsTest, QueueEdits) {
  queue({1, 2, 3});
  // A place past the end means last, so 1, 2, 3 becomes 2, 3, 1.
  ASSERT_TRUE(act("move", 1, 99.0));
  EXPECT_EQ(waiting(), (std::vector<std::uint64_t>{2, 3, 1}));
  ASSERT_TRUE(act("move", 1, -1.0));
  EXPECT_EQ(waiting(), (std::vector<std::uint64_t>{1, 2, 3}));
  // The fraction is cut off: 1.9 is place 1, between items 1 and 2.
  ASSERT_TRUE(act("move", 3, 1.9));
  EXPECT_EQ(waiting(), (std::vector<std::uint64_t>{1, 3, 2}));
  ASSERT_TRUE(act("move", 77, 0.0));  // no such item: nothing, still success

  music->queue.items[0].status = ItemStatus::pending;
  ASSERT_TRUE(act("approve", 1));
  EXPECT_EQ(music->queue.items[0].status, ItemStatus::queued);
  ASSERT_TRUE(act("approve", 3));  // already queued: unchanged
  EXPECT_EQ(music->queue.items[1].status, ItemStatus::queued);

  // Both items are refunded, but only the declined one gets a reply in chat.
  ASSERT_TRUE(act("decline", 3));
  EXPECT_EQ(replies,
            (std::vector<std::string>{"@ann, " + i18n::tr("music.not_approved", {{"title", "Song 3"}})}));
  ASSERT_TRUE(act("remove", 2));
  EXPECT_EQ(waiting(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"r3", false}, {"r2", false}}));
  EXPECT_NE(logs[0].find(i18n::tr("music.declined")), std::string::npos);
  EXPECT_NE(logs[1].find(i18n::tr("music.removed")), std::string::npos);
}

// Removing a waiting item refunds it, but the current track counts as played: its redemption is
// marked fulfilled and it goes into the history.
TEST_F(ActionsTest, RemovingTheCurrentTrackAdvancesAsPlayed) {
  music->queue.current = item(5);
  queue({6});
  ASSERT_TRUE(act("remove", 5));
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"r5", true}}));
  EXPECT_EQ(music->queue.history.size(), 1U);
}

TEST_F(ActionsTest, ClearFinishesEveryWaitingItemAndKeepsTheCurrentOne) {
  music->queue.current = item(1);
  queue({2, 3});
  // Read before the action, so the check asks for a step of exactly one and not for a fixed value.
  const auto generation = music->generation.load();
  ASSERT_TRUE(act("clear"));
  EXPECT_EQ(music->generation.load(), generation + 1);
  EXPECT_TRUE(music->queue.items.empty());
  ASSERT_TRUE(music->queue.current);
  EXPECT_EQ(music->queue.current->n, 1U);
  // Refunded in queue order; r1 is absent because the current track is not touched.
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"r2", false}, {"r3", false}}));
  for (const auto& line : logs) EXPECT_NE(line.find(i18n::tr("music.cleared")), std::string::npos);
  EXPECT_EQ(logs.size(), 2U);
}

TEST_F(ActionsTest, PreviousRestartsOrRequeuesTheLastTrack) {
  // Nothing is current, so the missing number (0) matches, and the empty history leads to a seek
  // to the start.
  ASSERT_TRUE(act("previous"));
  EXPECT_EQ(drain(), (std::vector<NativeCommand>{NativeSeek{0}}));
  music->queue.history.push_back(item(1, "ann", "old"));
  music->queue.last_n = 4;
  queue({4});
  ASSERT_TRUE(act("previous"));
  ASSERT_GE(music->queue.items.size(), 1U);
  // The old track stands ahead of item 4, now as the streamer's own request; ann's redemption is
  // not carried over.
  EXPECT_EQ(music->queue.items[0].id, "old");
  EXPECT_EQ(music->queue.items[0].by, i18n::tr("music.by_streamer"));
  EXPECT_EQ(music->queue.items[0].source, RequestSource::streamer);
  EXPECT_FALSE(music->queue.items[0].redemption);
  // Refused by the rules (a banned track): the entry stays gone.
  (void)settings.change([](records::Config& c) { c.music.banned_tracks = {"older"}; });
  // The entry leaves the history before the rules are asked, so the refusal does not bring it
  // back.
  music->queue.history.push_back(item(2, "ann", "older"));
  auto refused = act("previous");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), i18n::tr("music.admit.track_banned"));
  EXPECT_TRUE(std::ranges::none_of(music->queue.history, [](const QueueItem& i) { return i.id == "older"; }));
}

TEST_F(ActionsTest, AddNeedsTwoCharacters) {
  // Trimming leaves one character that takes two bytes, so this would pass if bytes were counted.
  EXPECT_EQ(act("add", std::nullopt, std::nullopt, "  я \n").error(), i18n::tr("music.paste"));
  EXPECT_EQ(act("add").error(), i18n::tr("music.paste"));
  EXPECT_TRUE(events.empty());  // a failed action publishes nothing
}

TEST_F(ActionsTest, Bans) {
  (void)settings.change([](records::Config& c) { c.music.banned_users = {"ANN"}; });
  // The same viewer in three spellings: "Ann" is current, "ann" and "aNN" wait. The list already
  // holds "ANN", so the ban must add no second entry and still match them all.
  music->queue.current = item(1, "Ann");
  queue({2});
  music->queue.items.push_back(item(3, "bob"));
  music->queue.items.push_back(item(4, "aNN"));
  ASSERT_TRUE(act("ban_user", 1));
  EXPECT_EQ(settings.snapshot().music.banned_users, (std::vector<std::string>{"ANN"}));
  EXPECT_EQ(waiting(), (std::vector<std::uint64_t>{3}));
  // The queued ones refunded in order, then the current one played out.
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"r2", false}, {"r4", false}, {"r1", true}}));
  EXPECT_EQ(logs.back(), "info: " + i18n::tr("music.viewer_banned_log", {{"by", "Ann"}}));

  // Shares the track id of item 3 under another number. Banning item 3 leaves this one waiting, so
  // the second ban finds it, removes it and must not store the id twice.
  music->queue.items.push_back(item(5, "cid", "id3"));
  ASSERT_TRUE(act("ban_track", 3));
  ASSERT_TRUE(act("ban_track", 5));  // the same id again
  EXPECT_EQ(settings.snapshot().music.banned_tracks, (std::vector<std::string>{"id3"}));
  EXPECT_TRUE(music->queue.items.empty());
  EXPECT_EQ(act("ban_track", 99).error(), i18n::tr("music.no_track"));
  EXPECT_EQ(act("ban_user", 99).error(), i18n::tr("music.no_track"));
}

TEST_F(ActionsTest, NewKeysAreStoredAndSaved) {
  ASSERT_TRUE(act("new_key"));
  ASSERT_TRUE(act("new_dock_key"));
  const auto m = settings.snapshot().music;
  EXPECT_EQ(m.key.size(), 32U);
  EXPECT_EQ(m.dock_key.size(), 32U);
  EXPECT_NE(m.key, m.dock_key);
  // One save for each key.
  EXPECT_EQ(saves, 2);
}

TEST_F(ActionsTest, ControlRequestsAreReadStrictly) {
  const std::string bad = i18n::tr("music.bad_request");
  struct Case {
    std::string body;
    std::optional<std::string> error;
  };
  // Balanced brackets, so only the depth of the nesting can be the ground for refusal.
  std::string deep(16384, '[');
  deep += std::string(16384, ']');
  // A long text in a flat object: length alone must not make a body bad.
  std::string big = R"({"action":"play","text":")" + std::string(16 * 1024, 'x') + R"("})";
  // Bodies that fail to parse give the bad request text, while valid JSON with missing or wrongly
  // typed members goes on to the action and fails there, if at all. So "[]" ends as an unknown
  // action with an empty name, and "n":3.0 as a track that is not found.
  const std::vector<Case> cases = {
      {"[]", "unknown action "},
      {"not json", bad},
      {R"({"action":"play"} x)", bad},
      {R"({"action":"play"}  )", std::nullopt},
      {"\xff", bad},
      {deep, bad},
      {R"({"action":"jump"})", "unknown action jump"},
      {R"({"action":5})", "unknown action "},
      {R"({"action":"ban_user","n":3.0})", i18n::tr("music.no_track")},
      {R"({"action":"ban_user","n":-1})", i18n::tr("music.no_track")},
      {R"({"action":"ban_user","n":3})", std::nullopt},
      {R"({"action":"add","text":7})", i18n::tr("music.paste")},
  };
  // Waiting before the loop, so the only difference between the "n":3 row and the two rows before
  // it is the form of the number.
  music->queue.items.push_back(item(3));
  for (const auto& c : cases) {
    auto got = music_control_request(context, c.body);
    if (c.error) {
      ASSERT_FALSE(got) << c.body.substr(0, 40);
      EXPECT_EQ(got.error(), *c.error) << c.body.substr(0, 40);
    } else {
      EXPECT_TRUE(got) << c.body.substr(0, 40);
    }
  }
  // A "value" that is a text is absent: the volume falls back to 70.
  (void)settings.change([](records::Config& c) { c.music.volume = 20; });
  // The stored volume was just set to 20, so ending at 70 shows that the default was applied and
  // the text "5" was not read as a number.
  ASSERT_TRUE(music_control_request(context, R"({"action":"volume","value":"5"})"));
  EXPECT_EQ(settings.snapshot().music.volume, 70);
  EXPECT_TRUE(music_control_request(context, big));
}

TEST_F(ActionsTest, LeavingTheLocalOutputStopsItOnce) {
  records::MusicConfig before;
  records::MusicConfig after = before;
  after.output = "obs";
  // Changed together with the output on purpose: the stop must be the only native command, with no
  // volume command beside it.
  after.volume = 10;
  // Marks a track as playing, so that the check below can see it cleared.
  music->player.playing = 4;
  apply_music_config_change(context, before, after);
  EXPECT_EQ(events, (std::vector<std::string>{R"(music-cmd {"cmd":"stop","t":"cmd"})", "music "}));
  EXPECT_EQ(drain(), (std::vector<NativeCommand>{NativeStop{}}));
  EXPECT_FALSE(music->player.playing);
  // A volume change alone goes to the output; switching the music off pauses it.
  (void)settings.change([](records::Config& c) { c.music.output = "local"; });
  // Now the output stays the same, and only the volume and the switch differ.
  before.volume = 50;
  after = before;
  after.volume = 60;
  after.enabled = false;
  apply_music_config_change(context, before, after);
  // The volume goes out before the pause. The 60 comes from the settings passed in, as the store
  // was not given that value.
  EXPECT_EQ(drain(), (std::vector<NativeCommand>{NativeVolume{60, false}, NativePause{}}));
}

}  // namespace
}  // namespace zt::music
