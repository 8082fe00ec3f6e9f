/*
 * Drives an Overlay from outside through fakes for the main thread, web windows, desktop and
 * clock, and checks what the page receives and when the window appears, hides and goes. An effect
 * call queues its event, pump() runs the posted work that builds the window, and the page's
 * "overlay-ready" lets the queue out. Hiding and destroying depend on waits on a manual clock, so
 * the tests first wait until the overlay's threads sleep on it, then advance it, then pump. Log
 * lines arrive through a callback and share one mutex with the readers.
 */
#include "effects/overlay.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/pc/fake_desktop.hpp"
#include "platform/fake/pc/test_clock.hpp"
#include "platform/fake/shell/fake_shell.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::effects {
namespace {

using namespace std::chrono_literals;
using platform::fake::TestClock;
using platform::fake_shell::FakeShellUi;
using platform::fake_shell::FakeWebWindows;

// One call of the log callback; comparable, so a test can check the whole log at once.
struct Line {
  std::string kind;
  std::string text;
  friend bool operator==(const Line&, const Line&) = default;
};

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() {
    // The catalogue and the language are process-wide, so they start afresh for each test. The
    // short texts added next let tests compare whole messages.
    i18n::i18n_reset_for_tests();
    EXPECT_TRUE(i18n::i18n_add_catalogue(i18n::Lang::en, R"({
      "overlay_err": {"failed": "The overlay didn't open: {error}"},
      "overlay": {"no_compositor": "No compositor"},
      "shell": {"window_failed": "Window {label} failed"}
    })")
                    .has_value());
    i18n::i18n_set_lang(i18n::Lang::en);
    overlay.listen_overlay_events();
  }

  // Gives back a copy made under the lock, since the callback may add a line from another thread
  // meanwhile.
  std::vector<Line> lines() {
    std::lock_guard lock(log_mutex);
    return log;
  }

  // The main thread's work, including what the overlay's own threads post meanwhile.
  void pump() { ui.run_posted(); }
  // Runs the main thread's work until `done` holds: the overlay's own threads post from afar, so
  // this waits for them (in real time, bounded).
  template <class F>
  bool pump_until(F done) {
    // At least 5 s of real time in all. The condition is looked at after each pump, so work posted
    // just before still counts.
    for (int i = 0; i < 5000; ++i) {
      pump();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  bool hidden() { return !windows.window("overlay").visible; }
  // The page of the new window has loaded and listens.
  void page_ready() {
    // Builds the window if an effect has asked for one; without this there is no page to emit
    // from.
    pump();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(windows.exists("overlay"));
    windows.page_emit("overlay", "overlay-ready", "null");
    pump();
  }
  // What the overlay window was sent, in order, each as the event name, a space and the JSON
  // payload, for example "media-clear null".
  std::vector<std::string> overlay_events() {
    std::vector<std::string> out;
    for (const auto& e : windows.emitted()) {
      if (e.label == "overlay") out.push_back(e.event + " " + e.payload);
    }
    return out;
  }

  // Time stands still until a test advances it, so limits such as 79 ms and 80 ms can be told
  // apart.
  TestClock clock{TestClock::Mode::manual};
  FakeShellUi ui;
  FakeWebWindows windows;
  platform::fake::FakeWindows desktop;
  std::mutex log_mutex;
  std::vector<Line> log;
  // Declared last so that it is destroyed first: the fakes, the mutex and the log it refers to
  // must outlive it. The 600 s at the end is the quiet period that the idle watcher test steps
  // through.
  Overlay overlay{OverlayDeps{ui, windows, desktop, clock,
                              [this](std::string_view kind, const std::string& text) {
                                std::lock_guard lock(log_mutex);
                                log.push_back({std::string(kind), text});
                              },
                              600s}};
};

// A media step at the bottom right for 4 s. The default size 30 and volume 80 lie within the
// limits, so they reach the page unchanged.
records::Media media_step(std::string file, std::uint8_t size = 30, std::uint8_t volume = 80) {
  records::Media m;
  m.file = std::move(file);
  m.pos = "br";
  m.size = size;
  m.seconds = 4.0f;
  m.volume = volume;
  return m;
}

// A dim to 0 and a clear have nothing to remove while no window exists, so neither builds one nor
// stays in the queue.
TEST_F(OverlayTest, EventsThatShowNothingBeforeAnyWindowAreDropped) {
  overlay.overlay_dim(0, "#000000", 150);
  overlay.clear_overlay_media();
  pump();
  EXPECT_TRUE(windows.created().empty());
  EXPECT_TRUE(overlay_events().empty());
  EXPECT_EQ(overlay.view().queued, 0u);
  EXPECT_FALSE(overlay.view().window_created);
}

TEST_F(OverlayTest, TheFirstDimBuildsTheWindowAndIsDeliveredInOrderOnceThePageIsReady) {
  overlay.overlay_dim(50, "#112233", 300);
  overlay.show_overlay_media("/m/a.png", media_step("a.png"));
  overlay.overlay_dim(0, "#112233", 100);
  // All three wait here, the dim to 0 included: once something visible is queued, the dim that
  // ends it has to follow.
  EXPECT_EQ(overlay.view().queued, 3u);
  pump();
  ASSERT_EQ(windows.created(), std::vector<std::string>{"overlay"});
  const auto& spec = windows.window("overlay").spec;
  EXPECT_EQ(spec.title, "ZAV Tiller overlay");
  EXPECT_EQ(spec.page, "overlay/overlay.html");
  EXPECT_EQ(spec.kind, platform::shell::WindowKind::overlay);
  // The window is built hidden and shown only once its page is ready.
  EXPECT_FALSE(windows.window("overlay").visible);
  EXPECT_TRUE(overlay_events().empty());  // the page is still loading

  page_ready();
  EXPECT_TRUE(windows.window("overlay").visible);
  const auto events = overlay_events();
  ASSERT_EQ(events.size(), 3u);
  // Payloads are compared as text, so the order of the JSON keys counts as well as their values.
  EXPECT_EQ(events[0], R"(dim {"color":"#112233","fade":300,"level":50})");
  EXPECT_EQ(events[1],
            R"(media {"id":1,"path":"/m/a.png","pos":"br","rect":[0,0,1920,1080],"seconds":4.0,"size":30,)"
            R"("video":false,"volume":80})");
  EXPECT_EQ(events[2], R"(dim {"color":"#112233","fade":100,"level":0})");
  // The later effects reused the window that the first one asked for.
  EXPECT_EQ(windows.created().size(), 1u);
}

// Both dims are queued before the main thread runs, so they share one failed creation and one log
// line. Neither the 40 nor the 45 may turn up when the later dim to 60 succeeds.
TEST_F(OverlayTest, AFailedCreationIsLoggedOnceDropsTheQueueAndTheNextEffectTriesAgain) {
  windows.fail_next_create(Fail{"shell.window_failed", {{"label", "overlay"}}});
  overlay.overlay_dim(40, "#000000", 0);
  overlay.overlay_dim(45, "#000000", 0);
  pump();
  // The inner failure is put into words first, "Window overlay failed", and then fills {error} of
  // the outer message.
  EXPECT_EQ(lines(), (std::vector<Line>{{"error", "The overlay didn't open: Window overlay failed"}}));
  EXPECT_FALSE(overlay.view().window_created);
  EXPECT_EQ(overlay.view().queued, 0u);
  EXPECT_FALSE(windows.exists("overlay"));

  overlay.overlay_dim(60, "#000000", 0);
  page_ready();
  EXPECT_EQ(overlay_events(), std::vector<std::string>{R"(dim {"color":"#000000","fade":0,"level":60})"});
  EXPECT_EQ(lines().size(), 1u);
}

// Size is held to 5..100 and volume to at most 100: 3 becomes 5, 250 becomes 100 and a volume of
// 180 becomes 100, while 5, 6, 99 and 100 pass as they are.
TEST_F(OverlayTest, MediaSizesAndVolumesAreClampedAndIdsCountFromOne) {
  struct Case {
    std::uint8_t size, volume;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {3, 180, R"("size":5,"video":false,"volume":100)"},
      {250, 100, R"("size":100,"video":false,"volume":100)"},
      {5, 0, R"("size":5,"video":false,"volume":0)"},
      {6, 99, R"("size":6,"video":false,"volume":99)"},
      {100, 50, R"("size":100,"video":false,"volume":50)"},
  };
  // Gets the window built and its page ready first, so the media calls below send at once without
  // a pump. Clearing the emitted events then drops this dim from the count.
  overlay.overlay_dim(1, "#000000", 0);
  page_ready();
  windows.clear_emitted();
  for (const auto& c : cases) overlay.show_overlay_media("/m/x.png", media_step("x.png", c.size, c.volume));
  const auto events = overlay_events();
  ASSERT_EQ(events.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The comma after the number keeps id 1 from matching an id such as 10.
    EXPECT_NE(events[i].find(R"({"id":)" + std::to_string(i + 1) + ","), std::string::npos) << events[i];
    EXPECT_NE(events[i].find(cases[i].sent), std::string::npos) << events[i];
  }
  // No item was reported done, so all five ids are still active, in the order they were shown.
  EXPECT_EQ(overlay.view().active_media, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

// The foreground monitor changes between the two calls while both items still wait for the page.
// Each keeps the rect of its own moment, so the rect is taken when the item is shown, not when it
// is sent. The capital .MP4 also has to count as video.
TEST_F(OverlayTest, AnItemOnAMonitorLeftOfTheOtherGetsItsRectFromTheScreenOrigin) {
  desktop.set_foreground_monitor({0, 0, 1280, 1024});
  overlay.show_overlay_media("/m/clip.MP4", media_step("clip.MP4"));
  desktop.set_foreground_monitor({1280, 0, 1920, 1080});
  overlay.show_overlay_media("/m/b.png", media_step("b.png"));
  page_ready();
  const auto events = overlay_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find(R"("rect":[0,0,1280,1024])"), std::string::npos);
  EXPECT_NE(events[0].find(R"("video":true)"), std::string::npos);
  // The second monitor begins at x 1280, and its rect keeps that offset instead of starting at 0.
  EXPECT_NE(events[1].find(R"("rect":[1280,0,1920,1080])"), std::string::npos);
}

// The id may come bare, with a plus sign or in one or two pairs of quotes. A sign too many, a
// fraction or a negative number gives nothing, and so does 18446744073709551616, which is one more
// than 64 bits can hold.
TEST(MediaDoneId, ReadsTheIdAsTextOrNumberAndIgnoresTheRest) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"\"7\"", 7},
      {"7", 7},
      {"+7", 7},
      {"\"\"7\"\"", 7},
      {"\"x\"", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"7.5", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"null", std::nullopt},
      {"++7", std::nullopt},
  };
  for (const auto& [payload, id] : cases) EXPECT_EQ(media_done_id(payload), id) << payload;
}

TEST_F(OverlayTest, TheWindowHides80msAfterTheLastItemEndsAndNotAfterTheFirst) {
  overlay.show_overlay_media("/m/a.png", media_step("a.png"));
  overlay.show_overlay_media("/m/b.png", media_step("b.png"));
  page_ready();
  ASSERT_TRUE(windows.window("overlay").visible);

  windows.page_emit("overlay", "media-done", "\"1\"");
  windows.page_emit("overlay", "media-done", "\"x\"");
  // The quoted "1" ended the first item and "x" changed nothing, so item 2 still holds the window
  // open.
  EXPECT_EQ(overlay.view().active_media, std::vector<std::uint64_t>{2});
  windows.page_emit("overlay", "media-done", "2");
  // The hide timer must be asleep on the clock before time moves, or the advance could miss it.
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(79ms);
  // Real time for a timer that woke too early to post its hide; without it the check below could
  // pass by luck.
  std::this_thread::sleep_for(20ms);
  pump();
  EXPECT_TRUE(windows.window("overlay").visible);
  clock.advance(1ms);
  ASSERT_TRUE(pump_until([&] { return hidden(); }));
  // Hiding keeps the window, so the next effect needs no new page.
  EXPECT_TRUE(windows.exists("overlay"));
}

// The hide comes 80 ms after the fade ends: a fade of 600 ms gives 680 ms, so the window is still
// visible at 679 and gone one millisecond later.
TEST_F(OverlayTest, ADimToZeroHidesAfterItsFadeUnlessAnItemIsStillShown) {
  overlay.overlay_dim(60, "#000000", 200);
  page_ready();
  overlay.overlay_dim(0, "#000000", 600);
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(679ms);
  std::this_thread::sleep_for(20ms);
  pump();
  EXPECT_TRUE(windows.window("overlay").visible);
  clock.advance(1ms);
  ASSERT_TRUE(pump_until([&] { return hidden(); }));

  // The same with an item on screen: nothing hides.
  overlay.show_overlay_media("/m/a.png", media_step("a.png"));
  overlay.overlay_dim(60, "#000000", 0);
  pump();
  overlay.overlay_dim(0, "#000000", 600);
  ASSERT_TRUE(clock.await_waiting(2));  // the idle watcher and the new hide timer
  // 700 ms is past the 680 ms at which the dim alone would have hidden the window; the item keeps
  // it visible.
  clock.advance(700ms);
  std::this_thread::sleep_for(20ms);
  pump();
  EXPECT_TRUE(windows.window("overlay").visible);
}

TEST_F(OverlayTest, TheIdleWatcherDestroysTheWindowAfterAQuietPeriodAndTheNextEffectBuildsItAgain) {
  overlay.overlay_dim(50, "#000000", 0);
  page_ready();
  overlay.overlay_dim(0, "#000000", 0);
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(80ms);
  // The watcher starts with the hide, so both are awaited before its period is stepped through.
  ASSERT_TRUE(pump_until([&] { return hidden() && overlay.view().idle_watch_running; }));
  ASSERT_TRUE(clock.await_waiting(1));

  // Activity within the period keeps the window through the first look.
  overlay.overlay_dim(30, "#000000", 0);
  overlay.overlay_dim(0, "#000000", 0);
  pump();
  // The watcher and the hide timer of the second dim to 0 both sleep here; the next advance passes
  // both.
  ASSERT_TRUE(clock.await_waiting(2));
  clock.advance(600s);
  std::this_thread::sleep_for(20ms);
  pump();
  EXPECT_TRUE(windows.exists("overlay"));
  // The watcher found activity and went back to sleep for another period, which now passes without
  // any.
  ASSERT_TRUE(clock.await_waiting(1));
  clock.advance(600s);
  ASSERT_TRUE(pump_until([&] { return !windows.exists("overlay"); }));
  const auto v = overlay.view();
  // With the flags back at false, the next effect goes through creation and page loading again.
  EXPECT_FALSE(v.window_created || v.page_ready || v.idle_watch_running);

  overlay.overlay_dim(20, "#000000", 0);
  page_ready();
  EXPECT_EQ(windows.created().size(), 2u);
  EXPECT_TRUE(windows.window("overlay").visible);
}

// Two dims give two events but a single explanation in the log.
TEST_F(OverlayTest, WithoutACompositorTheDimIsStillSentAndTheLogSaysWhyOnce) {
  windows.set_composited(false);
  overlay.overlay_dim(50, "#000000", 0);
  overlay.overlay_dim(70, "#000000", 0);
  page_ready();
  EXPECT_EQ(lines(), (std::vector<Line>{{"info", "No compositor"}}));
  EXPECT_EQ(overlay_events().size(), 2u);
}

TEST_F(OverlayTest, AFloodOfMediaDoneAndAReloadedPageLeaveTheStateSound) {
  overlay.show_overlay_media("/m/a.png", media_step("a.png"));
  page_ready();
  // Alternates an id that was never given out with text that is no number; neither may end item 1.
  for (int i = 0; i < 500; ++i) windows.page_emit("overlay", "media-done", i % 2 ? "\"x\"" : "\"999\"");
  EXPECT_EQ(overlay.view().active_media, std::vector<std::uint64_t>{1});
  // The page reloads mid-item: the item is never reported, so it stays until a stop clears it.
  windows.page_emit("overlay", "overlay-ready", "null");
  pump();
  EXPECT_TRUE(overlay.overlay_has_content());
  overlay.clear_overlay_media();
  EXPECT_FALSE(overlay.overlay_has_content());
  EXPECT_EQ(overlay_events().back(), "media-clear null");
}

}  // namespace
}  // namespace zt::effects
