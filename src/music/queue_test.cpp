/*
 * Checks the queue rules by building small SongQueue values in memory, calling the queue functions
 * on them and comparing the resulting numbers, statuses and messages. Admission is covered by a
 * table of cases, each with its own fresh settings and queue. The other tests walk one queue
 * through pushing, promotion, history, reordering and skip votes, so their later expectations
 * depend on the earlier calls. Several cases lean on the default MusicConfig limits, so changing
 * those defaults can break them.
 */
#include "music/queue.hpp"

#include <gtest/gtest.h>

#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

class SongQueueTest : public ::testing::Test {
 protected:
  // Runs before each test, so the catalogues are chosen before any translated refusal is compared.
  void SetUp() override { config::testing::use_app_catalogues(); }
};

// The default of 180 seconds stays under the default length limit, so only cases that pass a
// duration test that rule.
Track song(std::string id, std::uint32_t duration = 180, std::string title = "Title",
           std::string channel = "Chan") {
  return Track{
      .id = std::move(id), .title = std::move(title), .channel = std::move(channel), .duration = duration};
}

// Adds an item without asking admit_request, then overwrites the status queue_push gave it. This
// puts an item straight into a state such as fetching or failed.
void push(SongQueue& q, const records::MusicConfig& m, std::string id, std::string by,
          ItemStatus status = ItemStatus::queued) {
  queue_push(q, m, song(std::move(id)), std::move(by), "", RequestSource::chat, std::nullopt);
  q.items.back().status = status;
}

// Expected refusals are translated with the same call the queue code uses, so rewording a
// catalogue entry does not break the comparison.
std::string tr(std::string_view key, std::vector<MessageArg> args = {}) {
  return i18n::tr(key, args);
}

TEST_F(SongQueueTest, AdmissionRules) {
  struct Case {
    const char* name;
    // Changes the fresh settings and queue before the request is judged.
    std::function<void(records::MusicConfig&, SongQueue&)> setup;
    Track track;
    std::string by;
    RequestSource source;
    // Empty means admitted; otherwise the whole refusal must match, which also pins down the rule
    // that fired and its arguments.
    std::optional<std::string> expected;
  };
  const auto chat = RequestSource::chat;
  const auto streamer = RequestSource::streamer;
  std::vector<Case> cases = {
      {"max_queue 0 admits the first", [](auto& m, auto&) { m.max_queue = 0; }, song("a"), "v", chat,
       std::nullopt},
      {"max_queue 0 counts as one",
       [](auto& m, auto& q) {
         // The limit of 0 is raised to 1, and the one item pushed next already fills it.
         m.max_queue = 0;
         push(q, m, "x", "w");
       },
       song("a"), "v", chat, tr("music.admit.full")},
      {"third of per_viewer 2, any case",
       [](auto& m, auto& q) {
         // Both spellings match "viewer", so the count reaches the default limit of 2 and appears
         // in the message.
         push(q, m, "x", "Viewer");
         push(q, m, "y", "VIEWER");
       },
       song("a"), "viewer", chat, tr("music.admit.yours", {{"count", 2}})},
      {"per_viewer 0 has no limit",
       [](auto& m, auto& q) {
         // Three waiting songs would exceed the default per-viewer limit. The default queue size
         // must leave room for a fourth, or the full message would come first.
         m.per_viewer = 0;
         for (auto id : {"x", "y", "z"}) push(q, m, id, "v");
       },
       song("a"), "v", chat, std::nullopt},
      {"banned ё refuses е in any case", [](auto& m, auto&) { m.banned_words = {"Ёлка"}; },
       song("a", 60, "ЕЛКА зимой"), "v", chat, tr("music.admit.word", {{"word", "Ёлка"}})},
      {"banned е refuses ё", [](auto& m, auto&) { m.banned_words = {"елка"}; }, song("a", 60, "Моя ёлка"),
       "v", chat, tr("music.admit.word", {{"word", "елка"}})},
      {"the channel counts for words", [](auto& m, auto&) { m.banned_words = {"bad chan"}; },
       song("a", 60, "Nice bad", "Chan"), "v", chat, tr("music.admit.word", {{"word", "bad chan"}})},
      {"a banned word of blanks refuses nothing",
       [](auto& m, auto&) {
         // Both entries are empty after trimming and must be skipped rather than match every
         // title.
         m.banned_words = {"   ", ""};
       },
       song("a", 60, "any title"), "v", chat, std::nullopt},
      {"480 s at 8 minutes", [](auto&, auto&) {}, song("a", 480), "v", chat, std::nullopt},
      {"481 s at 8 minutes", [](auto&, auto&) {}, song("a", 481), "v", chat,
       tr("music.admit.too_long", {{"minutes", 8}})},
      {"max_minutes 0 has no limit", [](auto& m, auto&) { m.max_minutes = 0; }, song("a", 100000), "v", chat,
       std::nullopt},
      {"streamer: not too long", [](auto&, auto&) {}, song("a", 4000), "me", streamer, std::nullopt},
      {"streamer: not full",
       [](auto& m, auto& q) {
         // One waiting item fills this queue for a viewer, but the streamer is let in before the
         // size is checked.
         m.max_queue = 1;
         push(q, m, "x", "me");
       },
       song("a"), "me", streamer, std::nullopt},
      {"streamer: no per-viewer limit",
       [](auto& m, auto& q) {
         // Two songs by the same name would stop a viewer at the default limit.
         push(q, m, "x", "me");
         push(q, m, "y", "me");
       },
       song("a"), "me", streamer, std::nullopt},
      {"streamer: banned track still refused", [](auto& m, auto&) { m.banned_tracks = {"a"}; }, song("a"),
       "me", streamer, tr("music.admit.track_banned")},
      {"streamer: banned word still refused", [](auto& m, auto&) { m.banned_words = {"title"}; }, song("a"),
       "me", streamer, tr("music.admit.word", {{"word", "title"}})},
      {"streamer: queued still refused", [](auto& m, auto& q) { push(q, m, "a", "v"); }, song("a"), "me",
       streamer, tr("music.admit.queued")},
      {"streamer is not a banned viewer", [](auto& m, auto&) { m.banned_users = {"me"}; }, song("a"), "me",
       streamer, std::nullopt},
      {"banned viewer, trimmed and any case", [](auto& m, auto&) { m.banned_users = {" Troll "}; }, song("a"),
       "tROLL ", chat, tr("music.admit.viewer_banned")},
      {"the playing song counts as queued", [](auto&, auto& q) { q.current = QueueItem{.id = "a"}; },
       song("a"), "v", chat, tr("music.admit.queued")},
      {"a failed item with the id counts as queued",
       [](auto& m, auto& q) { push(q, m, "a", "w", ItemStatus::failed); }, song("a"), "v", chat,
       tr("music.admit.queued")},
      {"banned viewer wins over banned track",
       [](auto& m, auto&) {
         // Both bans apply, so the expected text shows that the viewer is checked before the
         // track.
         m.banned_users = {"v"};
         m.banned_tracks = {"a"};
       },
       song("a"), "v", chat, tr("music.admit.viewer_banned")},
  };
  for (const auto& c : cases) {
    records::MusicConfig m;
    SongQueue q;
    c.setup(m, q);
    // The case name is printed on failure, because the loop gives all cases the same source line.
    EXPECT_EQ(admit_request(q, m, c.track, c.by, c.source), c.expected) << c.name;
  }
}

TEST_F(SongQueueTest, PushNumbersAndStatus) {
  records::MusicConfig m;
  // With approval on, the viewer's request must wait as pending while the streamer's goes straight
  // to queued.
  m.approve = true;
  m.mode = "video";
  SongQueue q;
  Track t = song("a");
  // Video mode alone is not enough: the item is marked for video only when its track has one,
  // which song() leaves false.
  t.has_video = true;
  EXPECT_EQ(queue_push(q, m, t, "v", "u1", RequestSource::points, RedemptionRef{"r", "d"}), 1U);
  EXPECT_EQ(queue_push(q, m, song("b"), "me", "", RequestSource::streamer, std::nullopt), 2U);
  ASSERT_EQ(q.items.size(), 2U);
  EXPECT_EQ(q.items[0].status, ItemStatus::pending);
  EXPECT_TRUE(q.items[0].video);
  EXPECT_EQ(q.items[0].redemption, (RedemptionRef{"r", "d"}));
  EXPECT_EQ(q.items[1].status, ItemStatus::queued);
  EXPECT_FALSE(q.items[1].video);  // no video to play
  // Removing the newest item leaves one waiting, so a number derived from the list size would give
  // 2 again instead of 3.
  take_item(q, 2);
  EXPECT_EQ(queue_push(q, m, song("c"), "v", "", RequestSource::chat, std::nullopt), 3U);  // never reused
}

// Reduces items to their numbers, so one comparison checks both which items are there and their
// order.
std::vector<std::uint64_t> numbers(const std::vector<QueueItem>& items) {
  std::vector<std::uint64_t> out;
  for (const auto& i : items) out.push_back(i.n);
  return out;
}

TEST_F(SongQueueTest, PromotionPassesOnlyPendingAndFailed) {
  struct Case {
    ItemStatus first;
    bool promotes;
  };
  // The first item has number 1 and the given status, and a ready item number 2 stands behind it.
  // Pending and failed are passed over, while queued and fetching hold the ready song back.
  for (auto [first, promotes] : {Case{ItemStatus::pending, true}, Case{ItemStatus::failed, true},
                                 Case{ItemStatus::queued, false}, Case{ItemStatus::fetching, false}}) {
    records::MusicConfig m;
    SongQueue q;
    push(q, m, "a", "v", first);
    push(q, m, "b", "w", ItemStatus::ready);
    // The number 99 cannot be confused with the pushed items 1 and 2. The initializers must keep
    // the declaration order of QueueItem.
    q.current = QueueItem{.id = "c", .file = "/x/c.m4a", .n = 99, .status = ItemStatus::playing};
    q.skip_voters = {"someone"};
    auto finished = finish_current(q);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->file, std::filesystem::path("/x/c.m4a"));  // the caller deletes it
    ASSERT_EQ(q.history.size(), 1U);
    EXPECT_FALSE(q.history[0].file);
    EXPECT_TRUE(q.skip_voters.empty());
    // Without a promotion the current song must be gone, not left as the finished one. The cast is
    // there because a scoped enum does not print as a number by itself.
    EXPECT_EQ(q.current.has_value(), promotes) << static_cast<int>(first);
    if (promotes) {
      EXPECT_EQ(q.current->n, 2U);
      EXPECT_EQ(q.current->status, ItemStatus::playing);
      // The item passed over stays in the queue.
      EXPECT_EQ(numbers(q.items), (std::vector<std::uint64_t>{1}));
    }
  }
}

TEST_F(SongQueueTest, HistoryKeepsTheNewestThirty) {
  SongQueue q;
  // The 31st finish brings the history to 31 entries and drops number 1, leaving 2 to 31.
  for (std::uint64_t n = 1; n <= 31; ++n) {
    q.current = QueueItem{.n = n, .status = ItemStatus::playing};
    finish_current(q);
  }
  ASSERT_EQ(q.history.size(), 30U);
  EXPECT_EQ(q.history.front().n, 2U);
  EXPECT_EQ(q.history.back().n, 31U);
  // These items were given no id, and a Track carries no number, so the size check that follows is
  // what shows an entry was removed.
  EXPECT_EQ(pop_history(q)->id, "");
  EXPECT_EQ(q.history.size(), 29U);
  SongQueue empty;
  EXPECT_FALSE(pop_history(empty).has_value());
}

TEST_F(SongQueueTest, MovingTakingAndCollecting) {
  records::MusicConfig m;
  SongQueue q;
  for (auto id : {"a", "b", "c"}) push(q, m, id, "v");
  // Taking out 1 leaves 2, 3, and position 100 is cut to 2, the end of that list.
  EXPECT_TRUE(move_item(q, 1, 100));  // past the end appends
  EXPECT_EQ(numbers(q.items), (std::vector<std::uint64_t>{2, 3, 1}));
  EXPECT_TRUE(move_item(q, 1, 0));
  EXPECT_EQ(numbers(q.items), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_FALSE(move_item(q, 42, 0));

  // Item 1 is now pending and takes no place, item 2 is fetching and takes the first, and item 3
  // is queued and takes the second.
  q.items[0].status = ItemStatus::pending;
  q.items[1].status = ItemStatus::fetching;
  push(q, m, "d", "x");  // 4, queued: the third on its way, beyond k = 2
  EXPECT_EQ(collect_playable_items(q, 2), (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(collect_playable_items(q, 3), (std::vector<std::uint64_t>{3, 4}));

  // The requester's items go whatever their status, including the pending and the fetching one.
  EXPECT_EQ(numbers(take_items_by(q, "V")), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(numbers(q.items), (std::vector<std::uint64_t>{4}));
  push(q, m, "e", "x");
  push(q, m, "f", "x");
  // The result follows the list passed in, not the queue, where 4 stands before 6. Number 99
  // matches nothing, and item 5 stays.
  EXPECT_EQ(numbers(take_queue_items(q, {6, 99, 4})), (std::vector<std::uint64_t>{6, 4}));
  q.current = QueueItem{.n = 50};
  EXPECT_FALSE(take_item(q, 50).has_value());  // the current one is not waiting
}

TEST_F(SongQueueTest, SkipVotes) {
  SongQueue q;
  EXPECT_FALSE(add_skip_vote(q, "a", 2));  // nothing plays: not recorded
  EXPECT_TRUE(q.skip_voters.empty());
  q.current = QueueItem{.n = 1};
  // With 0 needed, even a playing song gets no vote recorded, so Anna's vote below is the first.
  EXPECT_FALSE(add_skip_vote(q, "a", 0));
  EXPECT_FALSE(add_skip_vote(q, "Anna", 2));
  EXPECT_FALSE(add_skip_vote(q, "ANNA", 2));  // the same viewer counts once
  // The second distinct voter brings the total to the 2 needed.
  EXPECT_TRUE(add_skip_vote(q, "Бoris", 2));
  // Votes belong to the song that ended and must not carry over to the next.
  finish_current(q);
  EXPECT_TRUE(q.skip_voters.empty());
}

}  // namespace
}  // namespace zt::music
