/*
 * Carries out the streamer's named music actions on the queue, the settings and the player. A dock
 * post is parsed by music_control_request and joins the tab's calls in music_action, which
 * dispatches through run_action and publishes the state if that succeeded. Where both locks are
 * needed, start_mutex is taken before queue_mutex. Items are taken out under queue_mutex but
 * disposed of after it is released. A saved change of the settings comes in separately, through
 * apply_music_config_change.
 */
#include "music/actions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "music/http/server.hpp"
#include "music/native.hpp"
#include "music/player.hpp"
#include "music/requests.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

json::Value command(std::string_view name) {
  return json::Value(json::Object{{"cmd", json::Value(std::string(name))}});
}

json::Value volume_command(std::uint8_t volume, bool muted) {
  json::Value c = command("volume");
  c.set("volume", volume);
  c.set("muted", muted);
  return c;
}

json::Value seek_command(double position) {
  json::Value c = command("seek");
  c.set("pos", position);
  return c;
}

// Does nothing when the change left no copy to save or no save callback is set; the change in the
// settings store has been made by then either way.
void save(MusicContext& context, const std::optional<config::PendingSave>& copy) {
  if (copy && context.save_and_publish) context.save_and_publish(*copy);
}

// Turns a requested place into an index: 1.9 gives 1, while a missing, negative or NaN value gives
// 0. NaN is why the test is written as !(x > 0) and not x <= 0. Huge values stop at the largest
// size_t, because casting a double that is out of range is undefined.
std::size_t place_from(std::optional<double> value) {
  if (!value || !(*value > 0)) return 0;
  if (*value >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(*value);
}

// Holds start_mutex throughout, so the lookup, the ending and the advance form one step for others
// that take that lock. A number that is neither waiting nor current changes nothing. Declining the
// current track ends it just as removing does, without a reply.
void remove_or_decline(MusicContext& context, std::uint64_t n, bool decline) {
  std::lock_guard start(context.music.start_mutex);
  std::optional<QueueItem> taken;
  std::optional<QueueItem> finished;
  bool was_current = false;
  {
    // A waiting item is taken out; the current one is ended, but only while it is still item `n`.
    std::lock_guard lock(context.music.queue_mutex);
    SongQueue& q = context.music.queue;
    taken = take_item(q, n);
    if (!taken && q.current && q.current->n == n) {
      was_current = true;
      finished = finish_current(q);
    }
  }
  if (taken) {
    if (decline) {
      // Sent before the disposal below, which moves the item away along with its requester and
      // title.
      reply_to_requester(context, taken->by, taken->source,
                         i18n::tr("music.not_approved", {{"title", taken->title}}));
    }
    dispose_item(context, std::move(*taken), false, i18n::tr(decline ? "music.declined" : "music.removed"));
    return;
  }
  if (was_current) advance_after_finish(context, std::move(finished), true);
}

// Only items waiting when the numbers are collected are cleared; one added later stays, and so
// does the current track. Each item is then taken by its number in a short hold of its own, so the
// lock is free during disposal and an item that left in the meantime is skipped.
void clear_queue(MusicContext& context) {
  context.music.generation.fetch_add(1);
  std::vector<std::uint64_t> numbers;
  {
    std::lock_guard lock(context.music.queue_mutex);
    for (const auto& item : context.music.queue.items) numbers.push_back(item.n);
  }
  const std::string reason = i18n::tr("music.cleared");
  for (std::uint64_t n : numbers) {
    std::optional<QueueItem> taken;
    {
      std::lock_guard lock(context.music.queue_mutex);
      taken = take_item(context.music.queue, n);
    }
    if (taken) dispose_item(context, std::move(*taken), false, reason);
  }
}

// `shown`: the track the button was shown for (0: none was current). Once another one is current
// the press does nothing, so that it never ends a track that has just begun, unheard.
ActionResult previous_track(MusicContext& context, std::uint64_t shown) {
  const records::MusicConfig m = music_config(context.settings);
  std::lock_guard start(context.music.start_mutex);
  std::optional<QueueItem> finished;
  bool restart = false;
  std::optional<std::string> refused;
  {
    // Checked, requeued and ended in one hold, as a skip is.
    std::lock_guard lock(context.music.queue_mutex);
    SongQueue& q = context.music.queue;
    // A mismatch counts as success, not as an error: with track 8 current, a press made for track
    // 7 returns here before the history is touched.
    if ((q.current ? q.current->n : 0) != shown) return {};
    // Takes the entry out of the history for good: if the rules refuse it below, it is not put
    // back.
    std::optional<Track> track = pop_history(q);
    if (!track) {
      // With no history there is nothing to go back to, so the current track starts again from 0.
      restart = true;
    } else {
      const std::string by = i18n::tr("music.by_streamer");
      refused = admit_request(q, m, *track, by, RequestSource::streamer);
      if (!refused) {
        // The old track comes back as a new item with a new number, requested by the streamer and
        // without a redemption. It is moved to place 0 before the current track is ended, so it is
        // first in line when the advance looks for the next one.
        const std::uint64_t n = queue_push(q, m, *track, by, "", RequestSource::streamer, std::nullopt);
        (void)move_item(q, n, 0);
        finished = finish_current(q);
      }
    }
  }
  if (refused) return std::unexpected(std::move(*refused));
  if (restart) {
    player_command(context, seek_command(0));
    return {};
  }
  advance_after_finish(context, std::move(finished), true);
  return {};
}

ActionResult add_request(MusicContext& context, const std::optional<std::string>& text) {
  const std::string whole = text.value_or(std::string());
  // A view into `whole`, which therefore has to outlive it; the request below gets its own copy.
  const std::string_view query = trim_unicode_white_space(whole);
  // Counts characters, not bytes: a single Cyrillic letter takes two bytes in UTF-8 and is still
  // refused.
  if (scalar_count(query) < 2) return std::unexpected(i18n::tr("music.paste"));
  spawn_music_request(context, SongRequest{.query = std::string(query),
                                           .by = i18n::tr("music.by_streamer"),
                                           .user = {},
                                           .redemption = std::nullopt,
                                           .source = RequestSource::streamer});
  // Success means the request was handed over; nothing here waits for its outcome.
  return {};
}

// Item `n` only serves to find the requester's name; everything waiting under that name goes. The
// waiting items are disposed of first, then the current track is ended if it was theirs and is
// still item `n`.
ActionResult ban_user(MusicContext& context, std::uint64_t n) {
  auto found = find_track(context.music, n);
  if (!found) return std::unexpected(i18n::tr("music.no_track"));
  const std::string name = found->by;
  ban_music_user(context, name);
  std::vector<QueueItem> taken;
  {
    std::lock_guard lock(context.music.queue_mutex);
    taken = take_items_by(context.music.queue, name);
  }
  const std::string reason = i18n::tr("music.viewer_banned");
  for (auto& item : taken) dispose_item(context, std::move(item), false, reason);
  if (found->is_current) (void)advance_player_if(context, n, true);
  music_log(context, "info", i18n::tr("music.viewer_banned_log", {{"by", name}}));
  return {};
}

ActionResult ban_track(MusicContext& context, std::uint64_t n) {
  auto found = find_track(context.music, n);
  if (!found) return std::unexpected(i18n::tr("music.no_track"));
  save(context, context.settings.change([&](records::Config& c) {
    // The id is stored once, however often the track is banned.
    if (std::ranges::find(c.music.banned_tracks, found->track.id) == c.music.banned_tracks.end()) {
      c.music.banned_tracks.push_back(found->track.id);
    }
  }));
  // The banned track ends only while it is still the one playing.
  if (found->is_current && advance_player_if(context, n, true)) return {};
  // Reached for a waiting item, or when the track stopped being current after the lookup. Only
  // item `n` is taken; another waiting item with the same id stays.
  std::optional<QueueItem> taken;
  {
    std::lock_guard lock(context.music.queue_mutex);
    taken = take_item(context.music.queue, n);
  }
  if (taken) dispose_item(context, std::move(*taken), false, i18n::tr("music.track_banned"));
  return {};
}

// Replaces the dock's key or the other page key. Without a source of random bytes nothing changes,
// and the action still counts as done.
void new_key(MusicContext& context, bool dock) {
  if (context.random == nullptr) return;
  const std::string key = make_page_key(*context.random);
  save(context,
       context.settings.change([&](records::Config& c) { (dock ? c.music.dock_key : c.music.key) = key; }));
  if (auto server = context.music.server.get()) {
    // Read again after the change because the server takes both keys together: the new one and the
    // one that stayed.
    const records::MusicConfig m = music_config(context.settings);
    server->set_page_keys(PageKeys{m.key, m.dock_key});
  }
}

ActionResult run_action(MusicContext& context, std::string_view action, std::optional<std::uint64_t> n,
                        std::optional<double> value, const std::optional<std::string>& text) {
  // An absent number becomes 0, which previous_track reads as no current track.
  const std::uint64_t number = n.value_or(0);
  if (action == "play" || action == "pause") {
    player_command(context, command(action));
  } else if (action == "seek") {
    // A missing or negative position means the beginning.
    player_command(context, seek_command(std::max(value.value_or(0.0), 0.0)));
  } else if (action == "replay") {
    player_command(context, seek_command(0));
  } else if (action == "skip") {
    // Only the track the button was shown for ends, never one that started meanwhile; a skip that
    // names no track (0) ends nothing.
    (void)advance_player_if(context, number, true);
  } else if (action == "volume") {
    // Clamped before the cast, so the value fits the 8-bit volume: 250 gives 100 and 33.9 gives
    // 33. A request without a value sets 70.
    const double wanted = std::clamp(value.value_or(70.0), 0.0, 100.0);
    const auto volume = static_cast<std::uint8_t>(wanted);
    bool muted = false;
    save(context, context.settings.change([&](records::Config& c) {
      c.music.volume = volume;
      // Read inside the change, so the command sent below carries the mute flag that was stored
      // along with this volume.
      muted = c.music.muted;
    }));
    player_command(context, volume_command(volume, muted));
  } else if (action == "mute") {
    bool muted = false;
    std::uint8_t volume = 0;
    save(context, context.settings.change([&](records::Config& c) {
      // The flag is flipped inside the change, on the stored value, so two presses in a row cancel
      // out. The volume itself is kept and sent along.
      c.music.muted = !c.music.muted;
      muted = c.music.muted;
      volume = c.music.volume;
    }));
    player_command(context, volume_command(volume, muted));
  } else if (action == "move") {
    std::lock_guard lock(context.music.queue_mutex);
    (void)move_item(context.music.queue, number, place_from(value));
  } else if (action == "approve") {
    std::lock_guard lock(context.music.queue_mutex);
    for (auto& item : context.music.queue.items) {
      // Only a pending item is approved; an item with another status, or an unknown number, is
      // left alone without an error.
      if (item.n == number && item.status == ItemStatus::pending) {
        item.status = ItemStatus::queued;
        break;
      }
    }
  } else if (action == "remove" || action == "decline") {
    remove_or_decline(context, number, action == "decline");
  } else if (action == "clear") {
    clear_queue(context);
  } else if (action == "previous") {
    return previous_track(context, number);
  } else if (action == "add") {
    return add_request(context, text);
  } else if (action == "ban_user") {
    return ban_user(context, number);
  } else if (action == "ban_track") {
    return ban_track(context, number);
  } else if (action == "new_key" || action == "new_dock_key") {
    new_key(context, action == "new_dock_key");
  } else {
    return std::unexpected("unknown action " + std::string(action));
  }
  return {};
}

}  // namespace

ActionResult music_action(MusicContext& context, std::string_view action, std::optional<std::uint64_t> n,
                          std::optional<double> value, std::optional<std::string> text) {
  // The state is published after any success, even one that changed nothing, such as moving an
  // unknown item. A failure publishes nothing.
  ActionResult result = run_action(context, action, n, value, text);
  if (result) emit_music_state(context);
  return result;
}

ActionResult music_control_request(MusicContext& context, std::string_view body) {
  // Checked before parsing, so malformed bytes get the same answer as malformed JSON.
  if (!is_valid_utf8(body)) return std::unexpected(i18n::tr("music.bad_request"));
  auto parsed = json::parse_json(body);
  if (!parsed) return std::unexpected(i18n::tr("music.bad_request"));
  const json::Value& v = *parsed;
  std::string action;
  std::optional<std::uint64_t> n;
  std::optional<double> value;
  std::optional<std::string> text;
  // Valid JSON that is not an object leaves the action empty and so ends as an unknown action, not
  // as a bad request.
  if (v.is_object()) {
    if (const json::Value* a = v.find("action"); a && a->is_string()) action = a->as_string();
    // Only a non-negative integer counts. 3.0 and -1 are treated as absent, and run_action then
    // works with number 0.
    if (const json::Value* m = v.find("n"); m && m->kind() == json::Kind::unsigned_int) n = m->as_unsigned();
    if (const json::Value* m = v.find("value"); m && m->is_number()) value = m->number_as_double();
    if (const json::Value* m = v.find("text"); m && m->is_string()) text = m->as_string();
  }
  return music_action(context, action, n, value, std::move(text));
}

// Compares the settings before and after a save. A change of output takes precedence over a change
// of volume, so no volume command is sent when both changed. The state is published in every case.
void apply_music_config_change(MusicContext& context, const records::MusicConfig& previous,
                               const records::MusicConfig& now) {
  if (previous.output != now.output) {
    const json::Value stop = player_command_message("stop");
    if (now.output == "obs") {
      // Leaving the player in the program: the main window, and the native output itself.
      if (context.emit_main) context.emit_main("music-cmd", json::json_value_to_string(stop));
      if (auto native = context.music.native_player.get()) send_to_native_player(*native, NativeStop{});
    } else if (auto server = context.music.server.get()) {
      server->music_events_send(json::json_value_to_string(stop));
    }
    // The track goes on from where it was on the new output: the next start loads it there and does
    // not announce it again.
    const platform::MonotonicTime at = context.clock.now();
    std::lock_guard lock(context.music.player_mutex);
    // The place is kept before `playing` is cleared, both in one hold of the player lock.
    keep_place(context.music.player, at);
    context.music.player.playing.reset();
  } else if (previous.volume != now.volume || previous.muted != now.muted) {
    player_command(context, volume_command(now.volume, now.muted));
  }
  // Only switching off sends a command here; switching on sends none.
  if (previous.enabled && !now.enabled) player_command(context, command("pause"));
  emit_music_state(context);
}

}  // namespace zt::music
