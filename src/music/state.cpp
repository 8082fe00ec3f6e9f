#include "music/state.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "shared/config/snapshots.hpp"

namespace zt::music {

std::shared_ptr<MusicState> music_state_init(const platform::Folders& folders, platform::Clock& clock) {
  return std::make_shared<MusicState>(folders.music_cache_dir(), clock);
}

records::MusicConfig music_config(const config::SettingsStore& settings) {
  return settings.music_snapshot();
}

void wake_music_worker(MusicState& music) {
  if (auto wake = music.worker_wake.get()) wake->send();
}

std::optional<FoundTrack> find_track(MusicState& music, std::uint64_t n) {
  std::lock_guard lock(music.queue_mutex);
  const SongQueue& q = music.queue;
  if (q.current && q.current->n == n) return FoundTrack{q.current->track(), q.current->by, true};
  for (const auto& item : q.items) {
    if (item.n == n) return FoundTrack{item.track(), item.by, false};
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> track_file(MusicState& music, std::uint64_t n) {
  std::lock_guard lock(music.queue_mutex);
  const SongQueue& q = music.queue;
  if (q.current && q.current->n == n) return q.current->file;
  for (const auto& item : q.items) {
    if (item.n == n) return item.file;
  }
  return std::nullopt;
}

bool start_music_thread(MusicState& music, const char* name, std::function<void()> body) {
  try {
    if (music.before_thread_start) music.before_thread_start();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "music: no thread for %s: %s\n", name, error.what());
    return false;
  }
  if (music_closed(music)) return false;
  return static_cast<bool>(
      music.downloads.start(name, [body = std::move(body)](std::stop_token) { body(); }));
}

namespace {

// Lowers the count when the task is over, or when it is dropped without running.
struct ShortCount {
  ShortCount(MusicState& m, bool is_paid) : music(m), paid(is_paid) {
    music.short_threads.fetch_add(1);
    if (paid) music.paid_threads.fetch_add(1);
  }
  ~ShortCount() {
    if (paid) music.paid_threads.fetch_sub(1);
    music.short_threads.fetch_sub(1);
  }
  ShortCount(const ShortCount&) = delete;
  ShortCount& operator=(const ShortCount&) = delete;
  MusicState& music;
  const bool paid;
};

bool thread_refused(MusicState& music, const char* name) {
  try {
    if (music.before_thread_start) music.before_thread_start();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "music: no thread for %s: %s\n", name, error.what());
    return true;
  }
  return false;
}

// Queues the task with its count already taken: the count is the task's last use of the state.
bool post_counted(MusicState& music, std::function<void()> body, std::unique_ptr<ShortCount> count) {
  return static_cast<bool>(
      music.short_work.post([body = std::move(body), count = std::move(count)]() mutable {
        body();
        // What the body captured goes first: the count is the task's last use of the state.
        body = nullptr;
        count.reset();
      }));
}

}  // namespace

bool spawn_short_thread(MusicState& music, std::function<void()> body, const char* name, bool* full) {
  if (full) *full = false;
  if (thread_refused(music, name)) return false;
  if (music_closed(music)) return false;
  // Taken before the bound is looked at, so that two posts at once cannot both take the last place.
  auto count = std::make_unique<ShortCount>(music, false);
  if (music.short_threads.load() > kShortWorkers + kShortQueued) {
    // Counted and told by the caller, once for the lot.
    if (full) *full = true;
    return false;
  }
  const bool queued = post_counted(music, std::move(body), std::move(count));
  if (!queued) std::fprintf(stderr, "music: dropped %s: the music is closed\n", name);
  return queued;
}

bool spawn_paid_thread(MusicState& music, std::size_t most, std::function<void()> body, const char* name) {
  if (thread_refused(music, name)) return false;
  if (music_closed(music)) return false;
  auto count = std::make_unique<ShortCount>(music, true);
  if (music.paid_threads.load() > std::max<std::size_t>(most, 1)) {
    std::fprintf(stderr, "music: dropped %s: the queue's room is taken by requests under way\n", name);
    return false;
  }
  const bool queued = post_counted(music, std::move(body), std::move(count));
  if (!queued) std::fprintf(stderr, "music: dropped %s: the music is closed\n", name);
  return queued;
}

bool wait_music_threads(MusicState& music, std::chrono::milliseconds limit) {
  // The program is ending: what still runs gives up its network calls, and what is queued refuses
  // at once (its paid requests refunded).
  music.closed.store(true);
  music.short_work.close();
  music.drops.stop();
  music.downloads.stop();
  const auto until = std::chrono::steady_clock::now() + std::max(limit, std::chrono::milliseconds(0));
  bool in_time = true;
  while (music.short_threads.load() != 0 || music.active_downloads.load() != 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      in_time = false;
      break;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10), until - now));
  }
  if (!in_time) std::fprintf(stderr, "music: requests or downloads outlast the end's time; joining them\n");
  // Joined in any case: they reach the State, the windows and Twitch, which go next.
  music.short_work.stop();
  music.downloads.join();
  return in_time;
}

std::string make_page_key(platform::Random& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string bytes = random.bytes(16);
  std::string key;
  key.reserve(32);
  for (char b : bytes) {
    const auto v = static_cast<unsigned char>(b);
    key += kHex[v >> 4];
    key += kHex[v & 0xF];
  }
  return key;
}

}  // namespace zt::music
