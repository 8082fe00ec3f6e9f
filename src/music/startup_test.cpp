/*
 * Starts the music against a real page server on the loopback address and a real clock, with fake
 * audio, folders and random bytes. Most tests call the fixture's `start`, which builds a new state
 * and context, and then look at the settings, the log lines, the refunds or the answers that come
 * over HTTP and the event stream. One test calls the server hooks directly, without any thread.
 * What the callbacks collect is written under the fixture's mutex, because they may run on the
 * music's own threads.
 */
#include "music/startup.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "codec/json/parse.hpp"
#include "music/http/server.hpp"
#include "music/native.hpp"
#include "music/player.hpp"
#include "net/tcp.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/system_clock.hpp"
#include "shared/config/testing/catalogues.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;

// A port held by the test, so that the server finds its whole range busy.
struct HeldPort {
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the system pick a free port; `getsockname` below then tells which one it was.
    address.sin_port = 0;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)::listen(fd, 1);
    socklen_t size = sizeof address;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~HeldPort() { ::close(fd); }
  int fd = -1;
  std::uint16_t port = 0;
};

// Returns what the command wrote to standard output. The exit status is dropped, and a command
// that could not be started gives an empty text.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::testing::use_app_catalogues();
    // Makes the keys predictable: the first sixteen bytes are 00 to 0f.
    fake.random.use_counting_bytes();
  }

  // One start of the music on a fresh state (the state's slots are filled once per process).
  std::unique_ptr<MusicRun> start(std::optional<std::uint16_t> busy_port = std::nullopt) {
    // Replaces the state and context to which an earlier run's threads refer, so that run has to
    // be stopped before this is called again.
    music = music_state_init(fake.folders, fake.clock);
    context = std::make_unique<MusicContext>(MusicContext{settings, *music, clock});
    context->random = &fake.random;
    context->log = [this](std::string_view kind, std::string text) {
      std::lock_guard lock(mutex);
      logs.emplace_back(std::string(kind) + ": " + text);
    };
    context->mark_redemption = [this](const RedemptionRef& r, bool fulfilled,
                                      std::optional<RefundLines> lines) {
      {
        // The block ends the lock before the log callback is called: that one takes the same
        // mutex, and locking it twice on one thread would hang.
        std::lock_guard lock(mutex);
        marks.emplace_back(r.redemption_id, fulfilled);
      }
      // As Twitch would: the refund taken, its line told.
      if (lines && context->log) context->log("skip", std::move(lines->accepted));
    };
    ServerOptions options;
    // First and last port are the same, so a busy port leaves the server no other to try. Without
    // one, 0 asks the system for a free port.
    options.first_port = busy_port.value_or(0);
    options.last_port = busy_port.value_or(0);
    return start_music(*context, MusicStartParts{.audio = audio, .server_options = options});
  }
  std::filesystem::path config_file() { return fake.root.path() / "config.json"; }

  // Each test holds its run in a local variable, which is destroyed, and its threads joined,
  // before these members go.
  std::mutex mutex;
  // The context and the audio run on real time; only the music state is given the fake clock.
  platform::SystemClock clock;
  platform::fake::FakePlatform fake;
  platform::fake::FakeAudio audio{clock};
  config::SettingsStore settings{records::Config{}, fake.root.path(), fake.sealer};
  std::shared_ptr<MusicState> music;
  std::unique_ptr<MusicContext> context;
  std::vector<std::string> logs;
  std::vector<std::pair<std::string, bool>> marks;
};

// A player page as the page server sees it: an open event stream whose frames it reads.
class PlayerPage {
 public:
  // Writes the request by hand and leaves the answer unread; `next_load` picks it up from the
  // stream.
  PlayerPage(std::uint16_t port, const std::string& key) {
    stream_ = std::move(*net::TcpStream::connect("127.0.0.1", port, 2s));
    (void)stream_->write_all(
        "GET /events?k=" + key + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 2s);
  }
  // The next "load" command the page is given, within `wait`.
  std::optional<json::Value> next_load(std::chrono::milliseconds wait = 10s) {
    std::array<char, 65536> buffer;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      // A blank line ends a frame. An unfinished frame stays in `got_` until more arrives: of
      // "data: {}\n\ndata: {" the first part is handled and "data: {" is kept.
      for (std::size_t end; (end = got_.find("\n\n")) != std::string::npos;) {
        const std::string frame = got_.substr(0, end);
        got_.erase(0, end + 2);
        // Searched for rather than expected at the start, because the HTTP headers end in \r\n\r\n
        // and so stay in front of the first frame.
        const std::size_t data = frame.find("data: ");
        if (data == std::string::npos) continue;
        // Skips the six characters of "data: ".
        auto message = json::parse_json(frame.substr(data + 6));
        if (!message) continue;
        const json::Value* cmd = message->find("cmd");
        if (cmd && cmd->is_string() && cmd->as_string() == "load") return *message;
      }
      // Looked at only after the frames already received, so a load that is in the buffer is
      // returned even when the time is up.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      // Short reads, so that the deadline is looked at again about every 50 ms while the stream is
      // quiet.
      auto r = stream_->read_some(buffer, 50ms);
      if (!r || r->kind == net::ReadResult::Kind::closed) return std::nullopt;
      if (r->kind == net::ReadResult::Kind::data) got_.append(buffer.data(), r->size);
    }
  }

 private:
  std::unique_ptr<net::TcpStream> stream_;
  std::string got_;
};

// Sixteen bytes written as two lowercase hex digits each make 32 characters.
bool is_key(const std::string& key) {
  return key.size() == 32 &&
         std::ranges::all_of(key, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST_F(StartupTest, PageKeysAreMadeOnceAndSavedOnlyWhenMade) {
  auto run = start();
  const auto first = settings.snapshot().music;
  EXPECT_TRUE(is_key(first.key));
  EXPECT_TRUE(is_key(first.dock_key));
  EXPECT_EQ(first.key, "000102030405060708090a0b0c0d0e0f");  // two digits a byte, leading zeros kept
  EXPECT_NE(first.key, first.dock_key);
  EXPECT_TRUE(std::filesystem::exists(config_file()));
  ASSERT_TRUE(music->native_player.get() && music->worker_wake.get() && music->server.get());
  // The server must have been bound with the keys that were stored, not with a second pair.
  EXPECT_EQ(music->server.get()->page_keys().key, first.key);
  run->stop();

  // With the file gone, its absence after the next start proves that nothing was saved when both
  // keys existed.
  std::filesystem::remove(config_file());
  run = start();
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  EXPECT_EQ(settings.snapshot().music.key, first.key);
  run->stop();

  (void)settings.change([](records::Config& c) { c.music.dock_key.clear(); });
  // Only the dock key was emptied: the file is written again, and the other key must stay as it
  // was.
  run = start();
  EXPECT_TRUE(std::filesystem::exists(config_file()));
  EXPECT_EQ(settings.snapshot().music.key, first.key);
  EXPECT_TRUE(is_key(settings.snapshot().music.dock_key));
}

TEST_F(StartupTest, EveryPortBusyLeavesTheMusicWithoutPages) {
  // Declared before the run, so the port stays busy for as long as the run lives.
  HeldPort held;
  auto run = start(held.port);
  EXPECT_FALSE(music->server.get());
  ASSERT_EQ(logs.size(), 1U);
  EXPECT_EQ(logs[0].rfind("error: ", 0), 0U);
  // The line is translated with an empty error and looked for inside the logged one, so the
  // wording of the system's error does not matter.
  EXPECT_NE(logs[0].find(i18n::tr("music.overlay_failed", {{"error", ""}})), std::string::npos);
  const json::Value snapshot = music_state_snapshot(*context);
  EXPECT_EQ(snapshot.find("url")->as_string(), "");
  EXPECT_EQ(snapshot.find("dock")->as_string(), "");
  EXPECT_EQ(snapshot.find("obs")->as_unsigned(), 0U);
}

TEST_F(StartupTest, AnEarlierRunsTracksAreGone) {
  const auto cache = fake.folders.music_cache_dir();
  // A folder inside the cache and a track file show that the removal goes all the way down, and
  // that the cache folder itself is made anew.
  std::filesystem::create_directories(cache / "sub");
  std::ofstream(cache / "7.m4a") << "old";
  auto run = start();
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  EXPECT_TRUE(std::filesystem::is_empty(cache));
}

TEST_F(StartupTest, TheDocksControlRouteAnswersThroughTheServer) {
  auto run = start();
  auto server = music->server.get();
  ASSERT_TRUE(server);
  const std::string address = "http://127.0.0.1:" + std::to_string(server->port()) +
                              "/control?d=" + settings.snapshot().music.dock_key;
  auto post = [&](const std::string& body) {
    // The body goes through a file, so its quotes and brackets never meet the shell.
    const std::string file = (fake.root.path() / "body").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // curl reads it.
    std::ofstream(file, std::ios::binary) << body;
    return run_command("curl -s -m 20 -X POST --data-binary @" + file + " '" + address + "'");
  };
  // An array is valid JSON but names no action, hence the empty name in the answer. Text after the
  // value is a bad request instead.
  EXPECT_EQ(post("[1]"), R"({"error":"unknown action ","ok":false})");
  EXPECT_EQ(post("{} x"), R"({"error":"bad request","ok":false})");
  EXPECT_EQ(post(R"({"action":"pause"})"), R"({"ok":true})");
  // 16384 brackets opened and none closed: nesting this deep must end in the ordinary refusal,
  // with the server still answering.
  std::string deep(16384, '[');
  EXPECT_EQ(post(deep), R"({"error":"bad request","ok":false})");
}

TEST_F(StartupTest, ExitRefundsTheQueueAndTheCurrentTrackAndRemovesTheCache) {
  auto run = start();
  auto item = [&](std::uint64_t n) {
    QueueItem i;
    i.n = n;
    i.title = "Song " + std::to_string(n);
    i.by = "ann";
    i.source = RequestSource::points;
    // The redemption id carries the item's number, so the recorded marks show the order of the
    // refunds.
    i.redemption = RedemptionRef{"rw", "r" + std::to_string(n)};
    i.file = music->cache_dir / (std::to_string(n) + ".m4a");
    std::ofstream(*i.file) << "x";
    return i;
  };
  {
    std::lock_guard lock(music->queue_mutex);
    music->queue.current = item(1);
    for (std::uint64_t n : {2, 3, 4}) music->queue.items.push_back(item(n));
  }
  // Lines from the start are dropped, so that the count below covers the exit alone.
  logs.clear();
  music_app_closed(*context);
  // Track 1 was the current one and so comes last, after the waiting 2, 3 and 4; `false` means
  // refunded.
  EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{
                       {"r2", false}, {"r3", false}, {"r4", false}, {"r1", false}}));
  ASSERT_EQ(logs.size(), 4U);
  for (const auto& line : logs) EXPECT_NE(line.find(i18n::tr("music.app_closed")), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(music->cache_dir));
}

TEST_F(StartupTest, APlayerPageOnTheLocalOutputKeepsWhatPlays) {
  // Set up without `start`: a running worker would take the wake-up that this test wants to see.
  music = music_state_init(fake.folders, fake.clock);
  MusicContext c{settings, *music, clock};
  auto wake = std::make_shared<WakeChannel>(clock);
  ASSERT_TRUE(music->worker_wake.set(wake));
  music->player.playing = 3;
  ServerHooks hooks = music_server_hooks(c, MusicStartParts{.audio = audio});
  hooks.player_page_opened();
  // The default output is not "obs", so the loaded track 3 is left alone.
  EXPECT_EQ(music->player.playing, 3U);
  // A wait of zero returns at once, so this passes only if the hook has already woken the channel.
  EXPECT_EQ(wake->wait_for(0ms), WakeChannel::Wait::woken);
  (void)settings.change([](records::Config& s) { s.music.output = "obs"; });
  hooks.player_page_opened();
  EXPECT_FALSE(music->player.playing);
  // A report that is not JSON is ignored.
  hooks.report_from_page("{not json");
}

// OBS reloads a page, or a second one opens, in the middle of a track: every page is told to load it
// again where it has got to, and the log announces it once.
TEST_F(StartupTest, APlayerPageThatOpensMidTrackGoesOnWhereTheTrackIs) {
  (void)settings.change([](records::Config& c) {
    c.music.enabled = true;
    c.music.output = "obs";
  });
  auto run = start();
  auto server = music->server.get();
  ASSERT_TRUE(server);
  {
    // The worker is already running, so the queue is filled under its lock.
    std::lock_guard lock(music->queue_mutex);
    QueueItem item;
    item.n = 1;
    item.title = "Song 1";
    item.by = "ann";
    item.source = RequestSource::chat;
    item.duration = 200;
    item.status = ItemStatus::playing;
    item.file = music->cache_dir / "1.m4a";
    // The track is put in place as if downloaded, since nothing is fetched in this test.
    std::ofstream(*item.file) << "x";
    music->queue.current = item;
  }
  const std::string key = settings.snapshot().music.key;
  // Nothing has woken the worker since the track was queued; the opening of this page does, and
  // the load follows.
  PlayerPage first(server->port(), key);
  auto load = first.next_load();
  ASSERT_TRUE(load);
  EXPECT_EQ(load->find("n")->as_unsigned(), 1U);
  EXPECT_FALSE(load->find("pos"));  // from the start
  // Stands in for the page's own report, 42 s into a track of 200 s.
  player_report(
      *context,
      *json::parse_json(R"({"e":"progress","n":1,"pos":42,"dur":200,"paused":false,"loaded":true})"), "obs");

  PlayerPage second(server->port(), key);
  // The first page is checked too: the track is loaded afresh on both, so that they go on
  // together.
  for (PlayerPage* page : {&first, &second}) {
    load = page->next_load();
    ASSERT_TRUE(load);
    EXPECT_EQ(load->find("n")->as_unsigned(), 1U);
    ASSERT_TRUE(load->find("pos"));
    // Where the last report was, and at most a report's gap on.
    const double pos = load->find("pos")->number_as_double();
    EXPECT_GE(pos, 42.0);
    EXPECT_LE(pos, 43.0);
  }
  // Joins the worker before the lines are counted, so that a late second announcement could not be
  // missed.
  run->stop();
  const std::string playing =
      "info: " +
      i18n::tr("music.playing",
               {{"title", "Song 1"}, {"by", "ann"}, {"source", request_source_label(RequestSource::chat)}});
  std::lock_guard lock(mutex);
  // Two loads were sent, but the track may be announced only once.
  EXPECT_EQ(std::ranges::count(logs, playing), 1) << ::testing::PrintToString(logs);
}

}  // namespace
}  // namespace zt::music
