/*
 * Steps the music worker by hand, on the test's own thread, against a fake music service. Each
 * test fills the queue through add(), calls music_worker_step() once or through step_until(), and
 * then checks item statuses, cache files, replies, refunds or player commands. The downloads still
 * run on threads of their own, so the queue is shared with them under music->queue_mutex, and
 * results are awaited by stepping again. TearDown() must see those threads gone before the members
 * they use are destroyed.
 */
#include "music/worker.hpp"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "fakes/music_service.hpp"
#include "music/http/server.hpp"
#include "music/native.hpp"
#include "music/service.hpp"
#include "net/tcp.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    // The cache folder has to exist before the first download, and before cache_files() iterates
    // over it.
    std::filesystem::create_directories(music->cache_dir);
    ASSERT_TRUE(music->native_player.set(native));
    // Job polls and the three retry waits take 1 ms here, so a test can run through all the
    // retries of a failing download within step_until()'s limit.
    context.service = std::make_shared<MusicService>(clients, fake_service.base_url(), clock, [] {
      MusicServiceTimes t;
      t.job_poll = 1ms;
      t.retry_waits = {1ms, 1ms, 1ms};
      return t;
    }());
    context.log = [this](std::string_view kind, std::string text) {
      std::lock_guard lock(mutex);
      logs.emplace_back(kind, std::move(text));
    };
    context.mark_redemption = [this](const RedemptionRef& r, bool fulfilled,
                                     std::optional<RefundLines> lines) {
      {
        // The inner block gives the mutex back before context.log is called below: that hook locks
        // the same non-recursive mutex, so calling it from inside the block would deadlock.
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
  }

  // Waits at most 500 x 5 ms, about 2.5 s, for the download count to reach zero, and goes on even
  // if it does not.
  void TearDown() override {
    // Download threads touch the state once more after they count themselves out.
    for (int i = 0; i < 500 && music->active_downloads.load() != 0; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);
  }

  // Queues one track and then forces its status, both under one lock, so no download thread can
  // see the item before the status is the wanted one. Only a points request gets a redemption,
  // with the id "red" that the refund test looks for. Items are numbered from 1 in the order they
  // are added, which is where file names such as "2.m4a" come from.
  void add(std::string id, ItemStatus status = ItemStatus::queued, bool video = false,
           RequestSource source = RequestSource::chat) {
    std::lock_guard lock(music->queue_mutex);
    records::MusicConfig m;
    m.mode = video ? "video" : "audio";
    queue_push(music->queue, m, Track{.id = std::move(id), .title = "T", .has_video = video}, "viewer", "u",
               source,
               source == RequestSource::points ? std::optional(RedemptionRef{"r", "red"}) : std::nullopt);
    music->queue.items.back().status = status;
  }
  // Runs worker steps until `done` holds (downloads finish on threads of their own).
  bool step_until(const std::function<bool()>& done) {
    // Steps before it asks, so at least one step has run when this returns true; gives up after
    // 500 rounds, 2.5 s or more. `done` is called with no lock held and must take queue_mutex
    // itself, or leave that to statuses(), but not both.
    for (int i = 0; i < 500; ++i) {
      music_worker_step(context);
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // The current track is not in this list: it leaves the items when it is promoted.
  std::vector<std::string> statuses() {
    std::lock_guard lock(music->queue_mutex);
    std::vector<std::string> out;
    for (const auto& i : music->queue.items) out.emplace_back(item_status_name(i.status));
    return out;
  }
  std::vector<std::filesystem::path> cache_files() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(music->cache_dir))
      out.push_back(e.path().filename());
    // Directory iteration has no set order; sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Taken by the hooks in SetUp() around logs, marks and replies. The queue has a mutex of its
  // own.
  std::mutex mutex;
  fakes::FakeMusicService fake_service;
  // Built from fake_service's CA file, so it has to stay declared after it.
  http::HttpClients clients{http::ClientDefaults{.ca_file = fake_service.ca_file().string()}};
  platform::SystemClock clock;
  platform::fake::FakePlatform fake;
  // From here on the order of members matters: settings and music are built from `fake`, and
  // context keeps references to settings, music and clock, so each must come after what it uses.
  config::SettingsStore settings{records::Config{}, fake.root.path(), fake.sealer};
  std::shared_ptr<MusicState> music = music_state_init(fake.folders, fake.clock);
  std::shared_ptr<NativeSender> native = std::make_shared<NativeSender>(clock);
  MusicContext context{settings, *music, clock};
  std::vector<std::pair<std::string, std::string>> logs;
  std::vector<std::pair<std::string, bool>> marks;
  std::vector<std::string> replies;
};

TEST_F(WorkerTest, OnlyTheNextTwoDownloadAndTheFirstPlays) {
  // The length is given because the text starts with NUL bytes, which would otherwise end it at
  // once: 4 + 12 = 16. The literal is split so that the "f" of "ftyp" is not read as a further hex
  // digit of \x18.
  fake_service.set_file(
      std::string("\0\0\0\x18"
                  "ftypM4A rest",
                  16));
  fake_service.set_job_state(R"({"state":"working"})");  // held until the test lets it go
  add("a", ItemStatus::pending);
  add("b");
  add("c", ItemStatus::failed);
  add("d");
  add("e");
  // One step drops the failed c, passes over the pending a, and takes b and d as the next two; e
  // has to wait. The held job keeps both downloads unfinished while the checks below run.
  music_worker_step(context);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"pending", "fetching", "fetching", "queued"}));
  EXPECT_EQ(music->active_downloads.load(), 2U);
  fake_service.set_job_state(R"({"state":"ready"})");
  // With b promoted, a, d and e are the three items left.
  ASSERT_TRUE(step_until([&] {
    std::lock_guard lock(music->queue_mutex);
    return music->queue.current && music->active_downloads.load() == 0 && music->queue.items.size() == 3;
  }));
  // b (an audio mp4) became an m4a and plays on the native player; e started once b left the first two.
  EXPECT_EQ(music->queue.current->id, "b");
  EXPECT_EQ(music->queue.current->file->filename(), "2.m4a");
  EXPECT_EQ(music->player.playing, 2U);
  bool closed = false;
  // With a wait of 0 ms, the load command must already have been sent by the steps above.
  auto command = native->receive(0ms, closed);
  ASSERT_TRUE(command);
  EXPECT_EQ(std::get<NativeLoad>(*command).n, 2U);
  ASSERT_TRUE(step_until([&] {
    return statuses() == std::vector<std::string>{"pending", "ready", "ready"};
  }));
}

TEST_F(WorkerTest, VideoKeepsMp4AndFailuresAreToldAndRefunded) {
  fake_service.set_file(
      std::string("\0\0\0\x18"
                  "ftypisom",
                  12));
  (void)settings.change([](records::Config& c) { c.music.enabled = false; });
  add("v", ItemStatus::queued, true);
  ASSERT_TRUE(step_until([&] { return statuses() == std::vector<std::string>{"ready"}; }));
  EXPECT_FALSE(music->queue.current);  // music is off: nothing is promoted, the download still ran
  // The first item added has number 1, hence the name.
  EXPECT_EQ(music->queue.items[0].file->filename(), "1.mp4");

  fake_service.prepare_answer(500, R"({"error":"busy"})");
  add("p", ItemStatus::queued, false, RequestSource::points);
  add("d", ItemStatus::queued, false, RequestSource::donation);
  // v stays in the queue because nothing is promoted, so one item left means that both p and d
  // were dropped.
  ASSERT_TRUE(step_until([&] { return music->queue.items.size() == 1; }));
  EXPECT_EQ(replies,
            (std::vector<std::string>{"@viewer, " + i18n::tr("music.download_chat", {{"title", "T"}})}));
  // Only p came with a redemption, so there is a single mark, and it says not fulfilled.
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{{"red", false}}));
}

TEST_F(WorkerTest, AClearDuringADownloadLeavesNoFile) {
  fake_service.set_file(std::string(3 * 1024 * 1024, 'x'));
  // The answer stalls after 65536 of its 3145728 bytes, so the download is still under way when
  // the queue is cleared.
  fake_service.plan_downloads({fakes::FakeMusicService::FileAnswer{.stall_after = 65536}});
  add("a");
  music_worker_step(context);
  ASSERT_TRUE(step_until([&] {
    std::lock_guard lock(music->queue_mutex);
    return !music->queue.items.empty() && music->queue.items[0].progress > 0.5F;
  }));
  {
    // Clears as the download expects it: the generation moves on and the items go under one lock,
    // the conditions that fetch_still_wanted() is described to check.
    std::lock_guard lock(music->queue_mutex);
    music->generation.fetch_add(1);
    music->queue.items.clear();
  }
  // The stall is released only after this wait, so the download must have ended because of the
  // clear and not because the rest of the data came.
  ASSERT_TRUE(step_until([&] { return music->active_downloads.load() == 0; }));
  fake_service.release_stall();
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(WorkerTest, ObsWaitsForAPlayerPage) {
  (void)settings.change([](records::Config& c) { c.music.output = "obs"; });
  ServerOptions options;
  // Port 0 lets the system choose a free port; the request further down reads it back with port().
  options.first_port = 0;
  options.last_port = 0;
  ServerHooks hooks;
  hooks.state_text = [] { return std::string("{}"); };
  hooks.player_page_opened = [] {};
  auto server = bind_music_server({"pk", "dk"}, hooks, clock, options);
  ASSERT_TRUE(server);
  ASSERT_TRUE(music->server.set(*server));
  fake_service.set_file("OggS....");
  add("a");
  ASSERT_TRUE(step_until([&] {
    std::lock_guard lock(music->queue_mutex);
    return music->queue.current.has_value();
  }));
  // The track is already current; one more step shows that it still does not start without a page.
  music_worker_step(context);
  EXPECT_FALSE(music->player.playing);  // no page: not started
  // `page` must stay in scope while the steps below run, since its destruction would end the
  // connection that counts as the open player page.
  auto page = net::TcpStream::connect("127.0.0.1", (*server)->port(), 2s);
  ASSERT_TRUE(page);
  (void)(*page)->write_all(
      "GET /events?k=pk HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string((*server)->port()) + "\r\n\r\n", 2s);
  ASSERT_TRUE(step_until([&] { return music->player.playing == 1U; }));
  (*server)->stop();
}

}  // namespace
}  // namespace zt::music

namespace zt::music {
namespace {

// No thread for a download: the item waits for a later step and nothing is counted; once threads can
// be made again it downloads and plays.
TEST_F(WorkerTest, ADownloadWithNoThreadWaitsForALaterStep) {
  fake_service.set_file(
      std::string("\0\0\0\x18"
                  "ftypM4A rest",
                  16));
  fake_service.set_job_state(R"({"state":"ready"})");
  add("a");
  // Throws what std::thread's constructor throws when the system has no thread to give.
  music->before_thread_start = [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  music_worker_step(context);
  // The item must be back at queued, not left at fetching, or no later step would pick it up.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"queued"}));
  EXPECT_EQ(music->active_downloads.load(), 0U);
  music->before_thread_start = nullptr;
  EXPECT_TRUE(step_until([&] {
    std::lock_guard lock(music->queue_mutex);
    return music->queue.current.has_value();
  }));
  EXPECT_TRUE(wait_music_threads(*music, 5s));
}

}  // namespace
}  // namespace zt::music
