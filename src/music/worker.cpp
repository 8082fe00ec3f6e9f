/*
 * Takes song requests from waiting to downloaded to playing. One loop sleeps on the wake channel
 * and runs a step after each wake or timeout. A step clears out failed items, hands waiting ones
 * to download threads and starts the current track if the output has not been told to load it. A
 * download thread fetches the file, records the outcome in the queue and wakes the loop. Both
 * sides look items up by number under the queue mutex, because an item can leave while its
 * download runs.
 */
#include "music/worker.hpp"

#include <algorithm>

#include "music/http/server.hpp"
#include "music/requests.hpp"
#include "music/service.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

constexpr std::chrono::seconds kBusyWait{2};

// The pointer leads into the queue itself: hold `queue_mutex` for the lookup and for as long as
// the result is used.
QueueItem* find_item(SongQueue& q, std::uint64_t n) {
  if (q.current && q.current->n == n) return &*q.current;
  auto it = std::ranges::find_if(q.items, [n](const QueueItem& i) { return i.n == n; });
  return it == q.items.end() ? nullptr : &*it;
}

}  // namespace

void music_worker_thread(MusicContext context, WakeChannel& wake) {
  while (true) {
    bool idle = false;
    {
      std::lock_guard lock(context.music.queue_mutex);
      idle = context.music.queue.items.empty() && !context.music.queue.current;
    }
    // An idle worker relies on a wake alone; otherwise a step follows within two seconds even
    // without one. A wake sent between the check above and this wait is kept by the channel.
    // Halving the maximum leaves headroom for a deadline computed from it.
    const auto woke = wake.wait_for(idle ? platform::Duration::max() / 2 : platform::Duration(kBusyWait));
    if (woke == WakeChannel::Wait::closed) return;
    music_worker_step(context);
  }
}

void music_worker_step(MusicContext& context) {
  const records::MusicConfig m = music_config(context.settings);
  std::vector<QueueItem> failed;
  {
    std::lock_guard lock(context.music.queue_mutex);
    auto& items = context.music.queue.items;
    std::vector<QueueItem> kept;
    for (auto& item : items) (item.status == ItemStatus::failed ? failed : kept).push_back(std::move(item));
    items = std::move(kept);
  }
  for (auto& item : failed) {
    reply_to_requester(context, item.by, item.source,
                       i18n::tr("music.download_chat", {{"title", item.title}}));
    // Copied first, because the next call moves the item away and its error must not be read from
    // it in the same argument list.
    const std::string reason = item.error;
    dispose_item(context, std::move(item), false, reason);
  }

  std::vector<std::uint64_t> wanted;
  {
    std::lock_guard lock(context.music.queue_mutex);
    wanted = collect_playable_items(context.music.queue, kMaxDownloads);
  }
  for (std::uint64_t n : wanted) {
    // Downloads begun by earlier steps count too; numbers beyond the bound are left for a later
    // step.
    if (context.music.active_downloads.load() >= kMaxDownloads) break;
    QueueItem copy;
    {
      std::lock_guard lock(context.music.queue_mutex);
      QueueItem* item = find_item(context.music.queue, n);
      // The lock was released after the numbers were collected, so the item may have gone since.
      if (!item) continue;
      item->status = ItemStatus::fetching;
      copy = *item;
    }
    // Raised before the thread exists, since the task lowers it when it ends: a quick task could
    // otherwise take the unsigned count below zero.
    context.music.active_downloads.fetch_add(1);
    const std::uint64_t generation = context.music.generation.load();
    const bool started = start_music_thread(
        context.music, "music-fetch",
        [job = std::make_shared<MusicContext>(context), copy = std::move(copy), height = m.max_height,
         generation]() mutable { music_download_task(std::move(job), copy, height, generation); });
    if (!started) {
      // No thread for it now: the item waits for a later step, and this one goes on.
      context.music.active_downloads.fetch_sub(1);
      std::lock_guard lock(context.music.queue_mutex);
      if (QueueItem* item = find_item(context.music.queue, n)) item->status = ItemStatus::queued;
    }
    emit_music_state(context);
  }

  // Whether the current track must be started is decided and acted on under the start lock, so that
  // an advance on another thread, which starts the track it promotes, never overlaps it.
  std::lock_guard start(context.music.start_mutex);
  bool promoted = false;
  std::optional<std::uint64_t> current;
  {
    std::lock_guard lock(context.music.queue_mutex);
    // Switching the player off stops promotion only; the downloads above go on.
    if (!context.music.queue.current && m.enabled) {
      (void)finish_current(context.music.queue);
      promoted = context.music.queue.current.has_value();
    }
  }
  std::optional<std::uint64_t> playing;
  {
    std::lock_guard lock(context.music.player_mutex);
    playing = context.music.player.playing;
  }
  {
    std::lock_guard lock(context.music.queue_mutex);
    if (context.music.queue.current) current = context.music.queue.current->n;
  }
  // With current 7, a `playing` of 5 or none means a start, and a `playing` of 7 means none.
  const bool must_start = promoted || (current && playing != current);
  if (must_start) {
    if (m.output != "obs") return play_next(context);
    auto server = context.music.server.get();
    // With no player page open the track stays current, so the loop is not idle and the next step
    // tries again.
    if (server && server->player_page_count() > 0) return play_next(context);
  } else if (!failed.empty()) {
    emit_music_state(context);
  }
}

void music_download_task(std::shared_ptr<MusicContext> context, const QueueItem& item,
                         std::uint32_t max_height, std::uint64_t generation) {
  // Taken before the context is released; it stays valid because the exit joins the downloads
  // before the state goes.
  MusicState& music = context->music;
  download_track(*context, item, max_height, generation);
  wake_music_worker(music);
  // Everything the context holds goes before the count: lowering it is the last use of the state.
  context.reset();
  music.active_downloads.fetch_sub(1);
}

void download_track(MusicContext& context, const QueueItem& item, std::uint32_t max_height,
                    std::uint64_t generation) {
  const std::filesystem::path destination = context.music.cache_dir / (std::to_string(item.n) + ".media");
  MusicState& music = context.music;
  const std::uint64_t n = item.n;
  // Stands as the result when there is no service, so the item fails with the offline message
  // instead of staying in `fetching`.
  Answer<void> fetched = std::unexpected(i18n::tr("music.net.offline"));
  if (context.service) {
    // Both callbacks lock `queue_mutex`, which is not recursive, so it must not be held during
    // this call.
    fetched = context.service->music_fetch(
        context.maker_token ? context.maker_token() : std::string(), item.id, item.video, max_height,
        destination, [&music, generation, n] { return fetch_still_wanted(music, generation, n); },
        [&music, n](float fraction) { fetch_progress(music, n, fraction); });
  }
  // The file is looked at and named before the queue lock is taken: a slow disk must not hold up
  // votes, snapshots and reports. The item is looked for again under the lock afterwards.
  std::optional<std::filesystem::path> named;
  if (fetched) {
    std::string ext = media_extension(destination);
    // Sound alone in an MP4 container is named as audio: item 12 goes from "12.media" to "12.m4a",
    // or to "12.mp4" if video was asked for.
    if (ext == "mp4" && !item.video) ext = "m4a";
    std::filesystem::path target = destination;
    target.replace_extension(ext);
    std::error_code renamed;
    std::filesystem::rename(destination, target, renamed);
    // A rename that failed keeps the ".media" name, which still plays.
    named = renamed ? destination : target;
  }
  std::optional<std::string> failure;
  bool gone = false;
  {
    std::lock_guard lock(music.queue_mutex);
    QueueItem* found = find_item(music.queue, n);
    // Tested before the fetch result, so a download that ended because its item was removed is not
    // logged as a failure.
    if (!found) {
      gone = true;
    } else if (named) {
      found->file = *named;
      found->status = ItemStatus::ready;
      found->progress = 1.0F;
    } else {
      found->status = ItemStatus::failed;
      found->error = fetched.error();
      failure = fetched.error();
    }
  }
  if (failure) {
    music_log(context, "error",
              i18n::tr("music.download_failed", {{"title", item.title}, {"error", *failure}}));
    // Nothing is published here: the item now stands as failed, and the wake that follows brings
    // the step that tells the requester and disposes of it.
    return;
  }
  if (gone) {
    std::error_code ignored;
    std::filesystem::remove(named.value_or(destination), ignored);
  }
  emit_music_state(context);
}

// Asked during the fetch. A download begun at generation 3 gives up once the counter reads 4, and
// the atomics are read first so that this case needs no lock.
bool fetch_still_wanted(MusicState& music, std::uint64_t generation, std::uint64_t n) {
  if (music_closed(music) || music.generation.load() != generation) return false;
  std::lock_guard lock(music.queue_mutex);
  return std::ranges::any_of(music.queue.items, [n](const QueueItem& i) { return i.n == n; });
}

// A number no longer in the queue is ignored, so late reports after a removal do no harm.
void fetch_progress(MusicState& music, std::uint64_t n, float fraction) {
  std::lock_guard lock(music.queue_mutex);
  if (QueueItem* item = find_item(music.queue, n)) item->progress = fraction;
}

}  // namespace zt::music
