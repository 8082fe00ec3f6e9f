// The music worker: keeps the queue moving. Each step drops the items whose download failed
// (telling the viewer, refunding points), starts the downloads of the next two tracks (at most two at
// once, each on a thread of its own), makes the first ready track current and starts it.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "music/player.hpp"

namespace zt::music {

inline constexpr std::uint64_t kMaxDownloads = 2;

// The thread body: waits without limit while the queue is empty, else at most 2 s, for a wake-up;
// ends when the channel closes. The context's references must outlive the thread.
void music_worker_thread(MusicContext context, WakeChannel& wake);
void music_worker_step(MusicContext& context);

// The body of one download thread: download_track, a wake-up, then the context let go and one
// download fewer (the thread's last use of the state).
void music_download_task(std::shared_ptr<MusicContext> context, const QueueItem& item,
                         std::uint32_t max_height, std::uint64_t generation);
void download_track(MusicContext& context, const QueueItem& item, std::uint32_t max_height,
                    std::uint64_t generation);

// The download goes on while the music has not ended, the queue was not cleared and item n still
// waits.
[[nodiscard]] bool fetch_still_wanted(MusicState& music, std::uint64_t generation, std::uint64_t n);
void fetch_progress(MusicState& music, std::uint64_t n, float fraction);

}  // namespace zt::music
