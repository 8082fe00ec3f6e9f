/*
 * Checks the shared music state through its free functions, on a fake platform whose folders,
 * clock and random bytes the test controls. Each case builds its own platform, so nothing carries
 * over between them. The cases cover the empty start, lookup by item number, the wake channel and
 * the page key. Queue fields are written without the mutex, since no other thread touches them
 * here.
 */
#include "music/state.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/fake_platform.hpp"

namespace zt::music {
namespace {

TEST(MusicState, StartsEmptyAndTouchesNoFile) {
  platform::fake::FakePlatform fake;
  auto music = music_state_init(fake.folders, fake.clock);
  EXPECT_EQ(music->cache_dir, fake.folders.music_cache_dir());
  EXPECT_FALSE(std::filesystem::exists(music->cache_dir));
  EXPECT_TRUE(std::filesystem::is_empty(fake.root.path()));
  EXPECT_TRUE(music->queue.items.empty());
  EXPECT_FALSE(music->queue.current);
  EXPECT_EQ(music->queue.last_n, 0U);
  EXPECT_EQ(music->active_downloads.load(), 0U);
  EXPECT_EQ(music->generation.load(), 0U);
  EXPECT_FALSE(music->player.playing);
  EXPECT_FALSE(music->server.get());
  EXPECT_FALSE(music->native_player.get());
  EXPECT_FALSE(music->worker_wake.get());
}

TEST(MusicState, TrackFileAndFindTrackPreferTheCurrentItem) {
  platform::fake::FakePlatform fake;
  auto music = music_state_init(fake.folders, fake.clock);
  music->queue.current = QueueItem{.id = "now", .by = "a", .file = "/c/now.m4a", .n = 7};
  // Shares number 7 with the current item, so a lookup that tried the waiting items first would
  // return "dup".
  music->queue.items.push_back(QueueItem{.id = "dup", .by = "b", .file = "/c/dup.m4a", .n = 7});
  music->queue.items.push_back(QueueItem{.id = "later", .by = "c", .n = 8});
  EXPECT_EQ(track_file(*music, 7), std::filesystem::path("/c/now.m4a"));
  EXPECT_EQ(track_file(*music, 8), std::nullopt);  // not downloaded yet
  EXPECT_EQ(track_file(*music, 9), std::nullopt);
  auto found = find_track(*music, 7);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->track.id, "now");
  EXPECT_TRUE(found->is_current);
  found = find_track(*music, 8);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->by, "c");
  EXPECT_FALSE(found->is_current);
}

TEST(MusicState, WakeUpsCollapseIntoOne) {
  platform::fake::FakePlatform fake;
  auto music = music_state_init(fake.folders, fake.clock);
  wake_music_worker(*music);  // no channel yet: nothing happens
  auto wake = std::make_shared<WakeChannel>(fake.clock);
  ASSERT_TRUE(music->worker_wake.set(wake));
  // A second channel is refused and the first stays in use, which is why the wakes below arrive on
  // `wake`.
  EXPECT_FALSE(music->worker_wake.set(std::make_shared<WakeChannel>(fake.clock)));
  wake_music_worker(*music);
  wake_music_worker(*music);
  EXPECT_EQ(wake->wait_for(std::chrono::seconds(1)), WakeChannel::Wait::woken);
  // The wait above used up both wakes, so this one can end only by time. It needs its own thread
  // because the clock moves only when this one advances it.
  std::thread waiter(
      [&] { EXPECT_EQ(wake->wait_for(std::chrono::seconds(1)), WakeChannel::Wait::timed_out); });
  // Advancing before the waiter is waiting would spend the second too early.
  ASSERT_TRUE(fake.clock.await_waiting(1));
  fake.clock.advance(std::chrono::seconds(1));
  waiter.join();
  wake->close();
  EXPECT_EQ(wake->wait_for(std::chrono::seconds(1)), WakeChannel::Wait::closed);
}

TEST(MusicState, PageKeysAreLowerHexTwoDigitsAByte) {
  platform::fake::FakePlatform fake;
  // The explicit length 4 keeps the leading zero byte, which would otherwise end the string;
  // twelve more bytes make 16. The bytes 0xab and 0xff exceed 0x7f and check the conversion
  // through unsigned char.
  fake.random.script(std::string("\x00\x0f\xab\xff", 4) + std::string(12, '\x01'));
  EXPECT_EQ(make_page_key(fake.random), "000fabff010101010101010101010101");
}

}  // namespace
}  // namespace zt::music
