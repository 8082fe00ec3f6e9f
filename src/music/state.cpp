#include "music/state.hpp"

#include <thread>

#include "shared/config/snapshots.hpp"

namespace zt::music {

std::shared_ptr<MusicState> music_state_init(const platform::Folders& folders) {
  return std::make_shared<MusicState>(folders.music_cache_dir());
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

void spawn_short_thread(MusicState& music, std::function<void()> body) {
  music.short_threads.fetch_add(1);
  std::thread([&music, body = std::move(body)]() mutable {
    body();
    body = nullptr;
    music.short_threads.fetch_sub(1);
  }).detach();
}

bool wait_music_threads(MusicState& music, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (music.short_threads.load() != 0 || music.active_downloads.load() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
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
