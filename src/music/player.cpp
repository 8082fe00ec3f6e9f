#include "music/player.hpp"

#include <algorithm>
#include <cmath>

#include "codec/json/writer.hpp"
#include "music/http/server.hpp"
#include "music/native.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

constexpr double kNearEnd = 0.5;
constexpr std::chrono::seconds kNearEndFor{2};
constexpr std::chrono::seconds kStuckFor{15};
constexpr double kStill = 0.05;
constexpr std::chrono::milliseconds kEmitThrottle{900};
// The outputs report at least once a second while they play: a track has moved on by no more than
// that since the last report, or nothing played it since.
constexpr double kMostReportGap = 1.0;
// A page still plays the track when it reported it within this: it reports once a second, and a busy
// machine may hold a report back a little.
constexpr std::chrono::seconds kPagePlaysFor{3};

std::optional<std::uint64_t> unsigned_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (!m || m->kind() != json::Kind::unsigned_int) return std::nullopt;
  return m->as_unsigned();
}

std::uint8_t volume_member(const json::Value& v) {
  auto volume = unsigned_member(v, "volume");
  return volume ? static_cast<std::uint8_t>(std::min<std::uint64_t>(*volume, 100)) : 70;
}

bool bool_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_bool() && m->as_bool();
}

std::string string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// Whether a page other than `page` reported the item playing lately; `page`'s own entry goes.
bool another_page_plays(PlayerStatus& p, const std::string& page, platform::MonotonicTime now) {
  std::erase_if(p.pages, [&](const auto& entry) { return entry.first == page; });
  return std::ranges::any_of(
      p.pages, [&](const auto& entry) { return now >= entry.second && now - entry.second <= kPagePlaysFor; });
}

void page_reported(PlayerStatus& p, std::string page, platform::MonotonicTime now) {
  for (auto& entry : p.pages) {
    if (entry.first == page) {
      entry.second = now;
      return;
    }
  }
  // A handful of pages at most are open; the oldest goes should a page name itself anew each time.
  constexpr std::size_t kMostPages = 16;
  if (p.pages.size() >= kMostPages) p.pages.erase(p.pages.begin());
  p.pages.emplace_back(std::move(page), now);
}

void reset_player(MusicContext& context) {
  std::lock_guard lock(context.music.player_mutex);
  context.music.player = PlayerStatus{};
}

}  // namespace

void player_command(MusicContext& context, json::Value command) {
  if (!command.is_object()) return;
  command.set("t", "cmd");
  const std::string output = context.settings.read([](const records::Config& c) { return c.music.output; });
  if (output == "obs") {
    if (auto server = context.music.server.get())
      server->music_events_send(json::json_value_to_string(command));
    return;
  }
  auto native = context.music.native_player.get();
  if (!native) return;
  const json::Value* cmd = command.find("cmd");
  const std::string name = cmd && cmd->is_string() ? cmd->as_string() : std::string();
  if (name == "load") {
    const std::uint64_t n = unsigned_member(command, "n").value_or(0);
    auto file = track_file(context.music, n);
    if (!file) {
      json::Value report = json::Value::object();
      report.set("e", "error");
      report.set("n", n);
      report.set("msg", i18n::tr("music.no_file"));
      player_report(context, report, "local");
      return;
    }
    const json::Value* from = command.find("pos");
    const double start = from && from->is_number() && std::isfinite(from->number_as_double())
                             ? std::max(0.0, from->number_as_double())
                             : 0.0;
    send_to_native_player(*native,
                          NativeLoad{*file, n, volume_member(command), bool_member(command, "muted"), start});
  } else if (name == "play") {
    send_to_native_player(*native, NativePlay{});
  } else if (name == "pause") {
    send_to_native_player(*native, NativePause{});
  } else if (name == "stop") {
    send_to_native_player(*native, NativeStop{});
  } else if (name == "seek") {
    const json::Value* pos = command.find("pos");
    send_to_native_player(*native, NativeSeek{pos && pos->is_number() ? pos->number_as_double() : 0.0});
  } else if (name == "volume") {
    send_to_native_player(*native, NativeVolume{volume_member(command), bool_member(command, "muted")});
  }
}

void keep_place(PlayerStatus& p, platform::MonotonicTime now) {
  if (!p.playing) return;
  double pos = std::isfinite(p.pos) && p.pos > 0 ? p.pos : 0.0;
  if (!p.paused && p.last_report && now > *p.last_report) {
    pos += std::min(std::chrono::duration<double>(now - *p.last_report).count(), kMostReportGap);
  }
  if (p.dur > 0) pos = std::min(pos, p.dur);
  p.resume_n = p.playing;
  p.resume_pos = pos;
}

void play_next(MusicContext& context) {
  std::lock_guard start(context.music.start_mutex);
  const records::MusicConfig m = music_config(context.settings);
  std::optional<QueueItem> current;
  {
    std::lock_guard lock(context.music.queue_mutex);
    current = context.music.queue.current;
  }
  if (!current) return;
  auto server = context.music.server.get();
  const std::string url = server ? server->media_url(current->n) : std::string();
  double from = 0.0;
  {
    std::lock_guard lock(context.music.player_mutex);
    PlayerStatus& p = context.music.player;
    // A track that goes on where it was, on another output or on a page that opened, keeps what the
    // feed was told of it.
    std::optional<std::uint64_t> announced;
    if (p.resume_n == current->n) {
      from = std::isfinite(p.resume_pos) && p.resume_pos > 0 ? p.resume_pos : 0.0;
      announced = p.announced;
    }
    p = PlayerStatus{};
    p.announced = announced;
    p.playing = current->n;
    p.dur = current->duration;
    p.pos = from;
  }
  json::Value load = json::Value::object();
  load.set("cmd", "load");
  load.set("n", current->n);
  load.set("url", url);
  load.set("video", current->video);
  load.set("volume", m.volume);
  load.set("muted", m.muted);
  if (from > 0) load.set("pos", from);
  player_command(context, std::move(load));
  emit_music_state(context);
}

void advance_after_finish(MusicContext& context, std::optional<QueueItem> finished, bool played) {
  std::lock_guard start(context.music.start_mutex);
  reset_player(context);
  if (finished) dispose_item(context, std::move(*finished), played, "");
  player_command(context, json::Value(json::Object{{"cmd", "stop"}}));
  bool has_current = false;
  {
    std::lock_guard lock(context.music.queue_mutex);
    has_current = context.music.queue.current.has_value();
  }
  if (has_current) {
    play_next(context);
  } else {
    emit_music_state(context);
  }
}

void advance_player(MusicContext& context, bool played) {
  std::lock_guard start(context.music.start_mutex);
  std::optional<QueueItem> finished;
  {
    std::lock_guard lock(context.music.queue_mutex);
    finished = finish_current(context.music.queue);
  }
  advance_after_finish(context, std::move(finished), played);
}

bool advance_player_if(MusicContext& context, std::uint64_t n, bool played) {
  std::lock_guard start(context.music.start_mutex);
  std::optional<QueueItem> finished;
  {
    std::lock_guard lock(context.music.queue_mutex);
    SongQueue& q = context.music.queue;
    if (!q.current || q.current->n != n) return false;
    finished = finish_current(q);
  }
  advance_after_finish(context, std::move(finished), played);
  return true;
}

void player_report(MusicContext& context, const json::Value& report, std::string_view source) {
  const std::string output = context.settings.read([](const records::Config& c) { return c.music.output; });
  if (output != source) return;
  const auto n = unsigned_member(report, "n");
  if (!n) return;
  std::vector<MessageArg> playing_line;
  {
    std::lock_guard lock(context.music.queue_mutex);
    const auto& current = context.music.queue.current;
    if (!current || current->n != *n) return;
    playing_line = {
        {"title", current->title}, {"by", current->by}, {"source", request_source_label(current->source)}};
  }
  const json::Value* e = report.find("e");
  const std::string event = e && e->is_string() ? e->as_string() : std::string();
  // A player page speaks of the position, the end and a failure only once it says its media has
  // loaded and played: a page the browser holds back, or whose file never loads, would otherwise move
  // a new track to where the last one was, or end a short one as played, unheard; and one page whose
  // file fails would end the track that plays on the others.
  const bool page = source == "obs";
  if (page && (event == "ended" || event == "progress" || event == "error") && !bool_member(report, "loaded"))
    return;
  const std::string page_name = page ? string_member(report, "page") : std::string();
  const auto now = context.clock.now();
  // The report names its track: by the time it is acted on another one may be current, which it
  // must not end.
  if (event == "ended") {
    (void)advance_player_if(context, *n, true);
    return;
  }
  if (event == "error") {
    if (page) {
      std::lock_guard lock(context.music.player_mutex);
      PlayerStatus& p = context.music.player;
      if (p.playing != n || another_page_plays(p, page_name, now)) return;
    }
    const json::Value* msg = report.find("msg");
    std::string error = msg && msg->is_string() ? msg->as_string() : i18n::tr("music.player_error");
    music_log(context, "error", i18n::tr("music.play_failed", {{"error", std::move(error)}}));
    (void)advance_player_if(context, *n, false);
    return;
  }
  if (event != "progress") return;

  bool ended = false;
  bool stuck = false;
  bool announce = false;
  {
    std::lock_guard lock(context.music.player_mutex);
    PlayerStatus& p = context.music.player;
    // A late report of the track before must not move the one that started since.
    if (p.playing && *p.playing != *n) return;
    // The feed tells a track plays once an output says it does, not when it was handed out: a page
    // that never loads the file has played nothing.
    if (p.announced != n) {
      p.announced = n;
      announce = true;
    }
    if (page) page_reported(p, page_name, now);
    const double prev = p.pos;
    const json::Value* pos = report.find("pos");
    p.pos = pos && pos->is_number() && std::isfinite(pos->number_as_double()) ? pos->number_as_double() : 0.0;
    if (const json::Value* dur = report.find("dur");
        dur && dur->is_number() && std::isfinite(dur->number_as_double()) && dur->number_as_double() > 0) {
      p.dur = dur->number_as_double();
    }
    p.paused = bool_member(report, "paused");
    p.last_report = now;
    if (p.dur > 0 && p.pos >= p.dur - kNearEnd) {
      if (!p.near_end_since) p.near_end_since = now;
    } else {
      p.near_end_since.reset();
    }
    if (p.pos > 0 && std::abs(p.pos - prev) <= kStill && !p.paused) {
      if (!p.stuck_since) p.stuck_since = now;
    } else {
      p.stuck_since.reset();
    }
    ended = p.near_end_since && now - *p.near_end_since > kNearEndFor;
    stuck = p.stuck_since && now - *p.stuck_since > kStuckFor;
  }
  if (announce) music_log(context, "info", i18n::tr("music.playing", playing_line));
  if (ended) {
    (void)advance_player_if(context, *n, true);
    return;
  }
  if (stuck) {
    music_log(context, "error", i18n::tr("music.stuck"));
    (void)advance_player_if(context, *n, false);
    return;
  }
  {
    std::lock_guard lock(context.music.last_page_emit_mutex);
    if (context.music.last_page_emit && now - *context.music.last_page_emit <= kEmitThrottle &&
        now >= *context.music.last_page_emit) {
      return;
    }
  }
  if (context.music.active_downloads.load() != 0) {
    emit_music_state(context);
  } else {
    emit_music_progress(context);
  }
}

void dispose_item(MusicContext& context, QueueItem item, bool played, std::string_view reason) {
  if (item.file) {
    std::error_code ignored;
    std::filesystem::remove(*item.file, ignored);
  }
  if (!item.redemption || !context.mark_redemption) return;
  if (played) {
    context.mark_redemption(*item.redemption, true, std::nullopt);
    return;
  }
  const std::vector<MessageArg> args{
      {"title", item.title},
      {"why", reason.empty() ? i18n::tr("music.not_played") : std::string(reason)},
      {"by", item.by}};
  context.mark_redemption(
      *item.redemption, false,
      RefundLines{i18n::tr("music.refunded", args), i18n::tr("music.refund_unconfirmed", args)});
}

void set_music_muted(MusicContext& context, bool muted) {
  auto copy = context.settings.change([muted](records::Config& c) { c.music.muted = muted; });
  if (copy && context.save_and_publish) context.save_and_publish(*copy);
}

void ban_music_user(MusicContext& context, std::string_view name) {
  auto copy = context.settings.change([name](records::Config& c) {
    for (const auto& banned : c.music.banned_users) {
      if (ascii_eq_ignore_case(banned, name)) return;
    }
    c.music.banned_users.emplace_back(name);
  });
  if (copy && context.save_and_publish) context.save_and_publish(*copy);
}

}  // namespace zt::music
