/*
 * Brings the music up in a fixed order and takes it down again. The native player comes first,
 * then an empty cache folder, the page keys, the page server and last the worker; the player,
 * server and wake channel are also put into slots of the shared state, where other code finds
 * them. The server's hooks keep a context copy of their own and pass page requests on to the
 * player, the actions and the snapshot. Ending the threads and giving up the queue are two
 * separate calls.
 */
#include "music/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <system_error>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/utf8.hpp"
#include "music/actions.hpp"
#include "music/native_player.hpp"
#include "music/player.hpp"
#include "music/worker.hpp"
#include "platform/files.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

// Tracks of an earlier run are never reused. remove_all takes a link itself, never what it points at.
void fresh_cache_folder(const std::filesystem::path& folder) {
  // A folder that is not there yet is no error, and a failed removal does not hold up the start.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  (void)platform::create_folders(folder);
}

// Both page keys exist from the first start on; config.json is written only when one was made.
PageKeys ensure_page_keys(MusicContext& context) {
  // Stays empty when there is no random source or when both keys were already there; then nothing
  // is saved.
  std::optional<config::PendingSave> made;
  if (context.random != nullptr) {
    platform::Random& random = *context.random;
    // Each key is checked by itself, so making a missing one leaves the other, and the addresses
    // built on it, unchanged. The returned flag tells whether there is anything to save.
    made = context.settings.change([&random](records::Config& c) {
      bool changed = false;
      if (c.music.key.empty()) {
        c.music.key = make_page_key(random);
        changed = true;
      }
      if (c.music.dock_key.empty()) {
        c.music.dock_key = make_page_key(random);
        changed = true;
      }
      return changed;
    });
  }
  // The read-only notice is asked for last, after a failed save in a read-only run, so that a good
  // save does not use it up.
  if (made) {
    // No page hears of it; a run that may not save says why once.
    if (Status saved = context.settings.save(*made);
        !saved && context.settings.read_only_failure() && context.settings.take_read_only_notice()) {
      music_log(context, "error", i18n::tr("app.save_failed", {{"error", i18n::tr(saved.error())}}));
    }
  }
  const records::MusicConfig m = music_config(context.settings);
  return PageKeys{m.key, m.dock_key};
}

}  // namespace

MusicRun::~MusicRun() {
  stop();
}

// May run twice, by hand and again from the destructor: a joined thread is no longer joinable and
// is passed over.
void MusicRun::stop() {
  // Closed before the join, since the worker is given this channel and the join would otherwise
  // wait with nothing telling it to end. The native player below follows the same order.
  if (wake) wake->close();
  if (worker.joinable()) worker.join();
  if (server) server->stop();
  if (native) native->close();
  if (native_thread.joinable()) native_thread.join();
}

ServerHooks music_server_hooks(const MusicContext& context, const MusicStartParts& parts) {
  // The hooks outlive the caller's context variable, so they share a copy on the heap. Its
  // references still lead to the original settings, state and clock, which must live longer than
  // the server.
  auto shared = std::make_shared<MusicContext>(context);
  return ServerHooks{
      .media_file = [shared](std::uint64_t n) { return track_file(shared->music, n); },
      .state_text =
          [shared] {
            MusicContext c = *shared;
            return json::json_value_to_string(music_state_snapshot(c));
          },
      .report_from_page =
          [shared](std::string body) {
            // A body that is not UTF-8 or not JSON is dropped without an answer.
            if (!is_valid_utf8(body)) return;
            auto report = json::parse_json(body);
            if (!report) return;
            MusicContext c = *shared;
            player_report(c, *report, "obs");
          },
      .player_page_opened =
          [shared] {
            const records::MusicConfig m = music_config(shared->settings);
            // On another output the page does not play the track, so what is loaded stays loaded.
            if (m.output == "obs") {
              // The track is loaded again, on the new page and the open ones alike, where it is now.
              const platform::MonotonicTime now = shared->clock.now();
              std::lock_guard lock(shared->music.player_mutex);
              // The place is recorded before `playing` is cleared, under one lock, so no report
              // can slip in between. After a report at 42 s the next load starts at 42 or a little
              // later.
              keep_place(shared->music.player, now);
              shared->music.player.playing.reset();
            }
            wake_music_worker(shared->music);
          },
      .control = [shared](std::string body) -> std::expected<void, std::string> {
        MusicContext c = *shared;
        return music_control_request(c, body);
      },
      .asset = [asset = parts.asset](std::string_view path) -> std::optional<Asset> {
        // An empty callable would throw when called, so it is answered with "no such asset".
        return asset ? asset(path) : std::nullopt;
      },
      .roulette_opening = [opening = parts.roulette_opening] { return opening ? opening() : std::string(); },
  };
}

std::unique_ptr<MusicRun> start_music(const MusicContext& context, MusicStartParts parts) {
  auto run = std::make_unique<MusicRun>();
  MusicState& music = context.music;

  // Reports may arrive after this function has returned, so the callback owns its context copy.
  auto reporting = std::make_shared<MusicContext>(context);
  NativePlayerThread player =
      spawn_music_player(parts.audio, context.clock, [reporting](const json::Value& report) {
        MusicContext c = *reporting;
        player_report(c, report, "local");
      });
  run->native = player.sender;
  run->native_thread = std::move(player.thread);
  (void)music.native_player.set(run->native);

  // Must come before the worker starts, or the removal could take a track it has just stored.
  fresh_cache_folder(music.cache_dir);

  MusicContext c = context;
  const PageKeys keys = ensure_page_keys(c);
  auto server =
      bind_music_server(keys, music_server_hooks(context, parts), context.clock, parts.server_options);
  if (server) {
    run->server = *server;
    (void)music.server.set(*server);
  } else {
    music_log(c, "error", i18n::tr("music.overlay_failed", {{"error", server.error()}}));
  }

  // In its slot before the thread exists, so the worker and those who wake it use the same
  // channel.
  run->wake = std::make_shared<WakeChannel>(context.clock);
  (void)music.worker_wake.set(run->wake);
  // When no thread can be made, `run->worker` stays empty and `stop` skips it.
  try {
    run->worker = std::thread([context, wake = run->wake] {
      pthread_setname_np(pthread_self(), "music-worker");
      music_worker_thread(context, *wake);
    });
  } catch (const std::system_error& error) {
    // Downloads and starts then wait for a later run; the rest of the program goes on.
    std::fprintf(stderr, "music: no thread for the worker: %s\n", error.what());
  }
  return run;
}

void music_app_closed(MusicContext& context) {
  // First: a request or a download still under way gives up and queues nothing after this.
  context.music.closed.store(true);
  // Items are moved out under the queue lock and disposed of after it is released, as that step
  // calls out to the log and to Twitch.
  std::vector<QueueItem> items;
  {
    std::lock_guard lock(context.music.queue_mutex);
    SongQueue& q = context.music.queue;
    // Collected first, because taking items changes the list being walked.
    std::vector<std::uint64_t> numbers;
    for (const auto& item : q.items) numbers.push_back(item.n);
    items = take_queue_items(q, numbers);
    if (auto current = finish_current(q)) items.push_back(std::move(*current));
  }
  const std::string reason = i18n::tr("music.app_closed");
  for (auto& item : items) dispose_item(context, std::move(item), false, reason);
  std::error_code ignored;
  std::filesystem::remove_all(context.music.cache_dir, ignored);
}

}  // namespace zt::music
