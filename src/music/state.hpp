// The one shared record of the song-request player: the queue and the track now playing, what the
// active output last reported, the local page server's handle, the download counters, and the
// channels to the player's two threads.
//
// Set-up makes it with music_state_init while it assembles the application's State, which keeps it
// behind a shared pointer; the commands, the request intake, the player threads and the page
// server's callbacks all hold references.
//
// Locks: `queue`, `player`, `viewer_times` and `last_page_emit` each guard their own field and are
// held only for short in-memory work. Never hold the settings lock while taking one of them, and never
// hold `queue` and `player` at the same time. `queue` may be held while the page server's own locks
// are taken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/drop_tally.hpp"
#include "codec/records/settings.hpp"
#include "core/owned_threads.hpp"
#include "core/thread_pool.hpp"
#include "music/channels.hpp"
#include "music/queue.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"
#include "shared/config/settings_store.hpp"

namespace zt::music {

class MusicServer;   // the local page server (http/server.hpp)
class NativeSender;  // the native player thread's command channel (native.hpp)

// What the active output last reported.
struct PlayerStatus {
  std::optional<std::uint64_t> playing;  // the item the output was last told to load; none after a stop
  std::optional<platform::MonotonicTime> last_report;
  std::optional<platform::MonotonicTime> near_end_since;
  std::optional<platform::MonotonicTime> stuck_since;
  double pos = 0.0;  // seconds
  double dur = 0.0;  // seconds
  bool paused = false;
  // Set by an output switch: the item that played and where, so that the new output goes on from
  // there instead of starting the track again.
  std::optional<std::uint64_t> resume_n;
  double resume_pos = 0.0;
  // The item the feed was told plays: told once an output reports it playing, not when it is handed
  // out, and not again when it is loaded again where it was.
  std::optional<std::uint64_t> announced;
  // The player pages that reported the current item playing, by the name each gives itself, and when
  // they last did: a page whose media fails says nothing about the track while another plays it.
  std::vector<std::pair<std::string, platform::MonotonicTime>> pages;
};

// The workers for requests, audience checks and chat replies, and how much free chat work may wait
// for them: a raid of "!sr" against a slow service costs no more threads than these. Requests that
// were paid for wait beyond that, as many as the queue could still take.
inline constexpr std::size_t kShortWorkers = 4;
inline constexpr std::size_t kShortQueued = 32;

// The kinds of free chat work a full pool drops, each told in the feed once per window with its count.
inline constexpr std::string_view kDroppedRequests = "music-follow";
inline constexpr std::string_view kDroppedReplies = "music-reply";

struct MusicState {
  MusicState(std::filesystem::path cache, platform::Clock& clock)
      : cache_dir(std::move(cache)), drops(clock) {}
  MusicState(const MusicState&) = delete;
  MusicState& operator=(const MusicState&) = delete;

  const std::filesystem::path cache_dir;

  std::mutex queue_mutex;
  SongQueue queue;  // under queue_mutex
  // The number of the last state snapshot built, under queue_mutex: a later snapshot has a higher one.
  std::uint64_t snapshot_seq = 0;

  std::mutex player_mutex;
  PlayerStatus player;  // under player_mutex

  // Held by whoever ends the current track or starts one (an advance, a start by the worker), around
  // the whole change, so that a promoted track is started once. Taken before `queue` and `player`,
  // never while one of them is held; recursive because a start that finds no file reports the error
  // and advances on the same thread.
  std::recursive_mutex start_mutex;

  // Filled by the start sequence when the page server listens; empty: no page can be served.
  SetOnce<MusicServer> server;
  SetOnce<NativeSender> native_player;
  SetOnce<WakeChannel> worker_wake;

  // Downloads in flight.
  std::atomic<std::uint64_t> active_downloads{0};
  // Raised by clearing the queue; a download gives up once it moved on from the value it started with.
  std::atomic<std::uint64_t> generation{0};

  // Requests, audience checks and chat replies accepted and not yet over (queued or running); the
  // exit waits for them.
  std::atomic<std::uint64_t> short_threads{0};
  // Of those, the requests that were paid for (or asked by the streamer).
  std::atomic<std::uint64_t> paid_threads{0};
  // Set once the music ended at the exit: requests and downloads still under way give up (their
  // network calls are cut short), and a paid request that ends after it is refunded, never queued.
  std::atomic<bool> closed{false};
  // The program's end (set-up gives it the end's stop): counts as `closed` for everything that
  // waits, so a request, a retry or a poll pause ends as soon as the end begins.
  std::stop_token end{};
  // Runs just before each thread of the music is created; tests throw std::system_error from it to
  // stand for a system that has no thread left to give.
  std::function<void()> before_thread_start{};

  std::mutex viewer_times_mutex;
  // When each chatter's last chat request was accepted, by user id; under viewer_times_mutex.
  std::map<std::string, platform::MonotonicTime> viewer_times;

  std::mutex last_page_emit_mutex;
  // When the state or the progress was last published; under last_page_emit_mutex.
  std::optional<platform::MonotonicTime> last_page_emit;

  // Free chat work the pool had no room for, told in the feed by kind.
  chat::DropTally drops;

  // Declared last: what they run uses everything above, so they are joined before it goes. The bound
  // of the free work is kept by spawn_short_thread, so that paid requests may wait beyond it.
  ThreadPool short_work{"music-short", kShortWorkers};
  OwnedThreads downloads;
};

// True once the music has ended or the program's end has begun.
[[nodiscard]] inline bool music_closed(const MusicState& music) {
  return music.closed.load() || music.end.stop_requested();
}

// A new state with nothing in it; computes the cache folder and touches no file.
[[nodiscard]] std::shared_ptr<MusicState> music_state_init(const platform::Folders& folders,
                                                           platform::Clock& clock);

// A copy of the music settings, taken under the settings lock and released before it returns.
[[nodiscard]] records::MusicConfig music_config(const config::SettingsStore& settings);

// Wakes the music worker early, without blocking; nothing before its channel exists.
void wake_music_worker(MusicState& music);

struct FoundTrack {
  Track track;
  std::string by;
  bool is_current = false;
};
// Item `n`, looked for in `current` first, then among the waiting items.
[[nodiscard]] std::optional<FoundTrack> find_track(MusicState& music, std::uint64_t n);
// The downloaded file of item `n` (the current item wins over a waiting one of the same number);
// nothing when there is no such item or it has no file yet.
[[nodiscard]] std::optional<std::filesystem::path> track_file(MusicState& music, std::uint64_t n);

// Runs free chat work `body` on one of the short workers, counted in `short_threads` from before it
// is queued until its last use of the state. False when it was refused (the music has ended, too much
// already waits, or no worker could be created): nothing runs and the caller tells what it was for
// (`full` is set when the pool had no room, as opposed to the end or the system refusing). `name`
// says what was dropped on the error output.
bool spawn_short_thread(MusicState& music, std::function<void()> body, const char* name = "music-short",
                        bool* full = nullptr);
// The same for a request a viewer paid for or the streamer asked: it waits its turn behind any free
// work, refused only when the music has ended, no worker could be created, or `most` paid requests
// (the queue's room) already wait.
bool spawn_paid_thread(MusicState& music, std::size_t most, std::function<void()> body,
                       const char* name = "music-request");
// Starts `body` on a download thread named `name`, owned by the state's `downloads`; false (written
// to the error output) when none could be created or the music has ended. The caller counts it.
bool start_music_thread(MusicState& music, const char* name, std::function<void()> body);
// The exit: closes the music (nothing new starts), waits until no short work and no download runs,
// at most `limit` (the time left of the exit's deadline), then joins them all in any case, since
// they use what goes next; false when they were not over within `limit`.
bool wait_music_threads(MusicState& music, std::chrono::milliseconds limit);

// A page key: 16 random bytes as 32 lower-case hex digits.
[[nodiscard]] std::string make_page_key(platform::Random& random);

}  // namespace zt::music
