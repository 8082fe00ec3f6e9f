/*
 * Builds the JSON messages that describe the music and sends them out. The builders copy the
 * player fields under one short lock and then read the queue under its own, so a message is
 * finished and all locks are released before it is sent. A full state also takes part of the
 * settings and draws a rising number; the progress message leaves both out. Both go through
 * `publish`, which serves the page server first and the main window second.
 */
#include "music/snapshot.hpp"

#include <algorithm>
#include <cmath>

#include "codec/json/writer.hpp"
#include "codec/records/payloads.hpp"
#include "codec/records/writers.hpp"
#include "core/unicode_text.hpp"
#include "music/http/server.hpp"
#include "music/http/streams.hpp"
#include "shared/config/snapshots.hpp"

namespace zt::music {
namespace {

constexpr std::chrono::seconds kPlayingHere{5};

// JSON has no way to write NaN or infinity, so such a player reading goes out as null.
json::Value finite_or_null(double d) {
  return std::isfinite(d) ? json::Value(d) : json::Value();
}

// The player's fields taken in one go, so that the position, duration and pause flag of one
// message belong together and `player_mutex` is free again before the queue lock is taken.
struct PlayerCopy {
  bool playing = false;
  std::optional<platform::MonotonicTime> last_report;
  double pos = 0;
  double dur = 0;
  bool paused = false;
};

PlayerCopy copy_player(MusicState& music) {
  std::lock_guard lock(music.player_mutex);
  return PlayerCopy{music.player.playing.has_value(), music.player.last_report, music.player.pos,
                    music.player.dur, music.player.paused};
}

bool playing_here(const PlayerCopy& p, platform::MonotonicTime now) {
  // A player with no track loaded, or one that has not reported yet, does not count as playing
  // here.
  if (!p.playing || !p.last_report) return false;
  // A report stamped later than `now` counts as fresh. Otherwise the age is cut to whole seconds:
  // 4.9 s gives 4 and passes, 5.0 s gives 5 and does not.
  return *p.last_report > now ||
         std::chrono::floor<std::chrono::seconds>(now - *p.last_report) < kPlayingHere;
}

// The seconds left of the current track plus every waiting item that has not failed; under `queue`.
std::uint64_t total_seconds(const SongQueue& q, double pos) {
  std::uint64_t total = 0;
  if (q.current) {
    // Reckoned in double so that a position past the end goes negative and clamps to 0 instead of
    // wrapping: 200 - 250 gives 0, 200 - 50.7 gives 149. NaN has to be replaced before the clamp,
    // which would let it through to the integer conversion. The upper bound does the same service
    // for a far negative position.
    const double left = static_cast<double>(q.current->duration) - (std::isfinite(pos) ? pos : 0.0);
    total = static_cast<std::uint64_t>(std::clamp(left, 0.0, 4294967295.0));
  }
  for (const auto& item : q.items) {
    if (item.status != ItemStatus::failed) total += item.duration;
  }
  return total;
}

void publish(MusicContext& context, std::string_view event, const json::Value& message) {
  std::string text = json::json_value_to_string(message);
  if (auto server = context.music.server.get()) {
    // The player pages' view of a state is made from the snapshot itself, not from its text again.
    const bool state = event == "music";
    // The server takes two texts, the full one and the one for the player pages; for anything but
    // a state they are the same.
    server->music_events_send(text, state ? json::json_value_to_string(page_view_of_state(message)) : text);
  }
  // The text is moved away here, so the server has to be served before this line.
  if (context.emit_main) context.emit_main(event, std::move(text));
  std::lock_guard lock(context.music.last_page_emit_mutex);
  // Stamped even when there is neither a server nor a main window to send to.
  context.music.last_page_emit = context.clock.now();
}

}  // namespace

void music_log(MusicContext& context, std::string_view kind, std::string text) {
  if (context.log) context.log(kind, without_control_characters(text));
}

// Takes no lock: for an item that still lives in the queue the caller holds `queue_mutex`. The id
// and thumbnail go out as they are.
json::Value queue_item_object(const QueueItem& item) {
  json::Value o = json::Value::object();
  o.set("n", item.n);
  o.set("id", item.id);
  o.set("title", without_control_characters(item.title));
  o.set("channel", without_control_characters(item.channel));
  o.set("duration", item.duration);
  o.set("thumbnail", item.thumbnail);
  o.set("by", without_control_characters(item.by));
  o.set("source", records::write_request_source(item.source));
  o.set("source_title", request_source_label(item.source));
  o.set("status", records::write_item_status(item.status));
  o.set("progress", std::isfinite(item.progress) ? json::Value(item.progress) : json::Value());
  o.set("video", item.video);
  o.set("error", without_control_characters(item.error));
  return o;
}

// Takes the settings, player and queue locks itself, one after the other, so call it with none of
// them held.
json::Value music_state_snapshot(MusicContext& context) {
  auto [m, auth] = context.settings.read([](const records::Config& c) {
    return std::pair{config::clone_music_config(c.music), c.twitch_auth};
  });
  const PlayerCopy p = copy_player(context.music);
  const auto now = context.clock.now();

  json::Value s = json::Value::object();
  s.set("t", "state");
  s.set("enabled", m.enabled);
  s.set("mode", m.mode);
  s.set("output", m.output);
  s.set("volume", m.volume);
  s.set("muted", m.muted);
  s.set("look", records::overlay_look_to_value(m.overlay));
  s.set("pos", finite_or_null(p.pos));
  s.set("dur", finite_or_null(p.dur));
  s.set("paused", p.paused);
  s.set("playing_here", playing_here(p, now));
  s.set("reward", !m.points.reward_id.empty());
  // Needs a token and both scopes; their order and any further scopes do not matter.
  const bool points = !auth.access.empty() &&
                      std::ranges::find(auth.scopes, "channel:read:redemptions") != auth.scopes.end() &&
                      std::ranges::find(auth.scopes, "channel:manage:redemptions") != auth.scopes.end();
  json::Value twitch = json::Value::object();
  twitch.set("login", auth.login);
  twitch.set("points", points);
  s.set("twitch", std::move(twitch));

  // Held to the end, so the current track, the items, the total, the votes and the number describe
  // one moment. The position was copied earlier and may be slightly older than the queue it is
  // reckoned against.
  std::lock_guard lock(context.music.queue_mutex);
  const SongQueue& q = context.music.queue;
  // Fetched once, so that the media, page and dock addresses come from the same server or are all
  // empty.
  const auto server = context.music.server.get();
  // Numbered under the queue lock, the order in which the queue was read: a page that gets two states
  // out of order keeps the newer one.
  s.set("seq", ++context.music.snapshot_seq);
  if (q.current) {
    json::Value current = queue_item_object(*q.current);
    current.set("media", server ? server->media_url(q.current->n) : std::string());
    s.set("current", std::move(current));
  } else {
    s.set("current", nullptr);
  }
  json::Value items = json::Value::array();
  for (const auto& item : q.items) items.push(queue_item_object(item));
  s.set("items", std::move(items));
  s.set("total", total_seconds(q, p.pos));
  s.set("skip", q.skip_voters.size());
  s.set("url", server ? server->music_page_url() : std::string());
  s.set("dock", server ? server->dock_page_url() : std::string());
  s.set("obs", server ? server->player_page_count() : 0U);
  return s;
}

// Leaves the number and the item list out; the inner block frees the queue lock before the rest of
// the message is filled in.
json::Value music_progress_message(MusicContext& context) {
  const PlayerCopy p = copy_player(context.music);
  json::Value message = json::Value::object();
  {
    std::lock_guard lock(context.music.queue_mutex);
    const SongQueue& q = context.music.queue;
    message.set("n", q.current ? json::Value(q.current->n) : json::Value());
    message.set("total", total_seconds(q, p.pos));
  }
  message.set("t", "progress");
  message.set("pos", finite_or_null(p.pos));
  message.set("dur", finite_or_null(p.dur));
  message.set("paused", p.paused);
  message.set("playing_here", playing_here(p, context.clock.now()));
  return message;
}

json::Value player_command_message(std::string_view cmd, json::Value fields) {
  // Anything but an object is replaced by an empty one, so there is a place for the two keys
  // below.
  json::Value message = fields.is_object() ? std::move(fields) : json::Value::object();
  message.set("t", "cmd");
  message.set("cmd", cmd);
  return message;
}

void emit_music_state(MusicContext& context) {
  // The snapshot is complete, and its queue lock released, before `publish` starts.
  publish(context, "music", music_state_snapshot(context));
  wake_music_worker(context.music);
}

void emit_music_progress(MusicContext& context) {
  publish(context, "music-progress", music_progress_message(context));
}

void push_page_strings(MusicContext& context) {
  if (auto server = context.music.server.get()) server->music_events_send(page_strings_json());
}

}  // namespace zt::music
