/*
 * Plays one track at a time on a thread of its own, driven by queued commands and answering with
 * JSON reports. Each pass of the loop waits for a command or a time-out, applies the command,
 * refills the sink from the decoder and reports progress or the end. The player's state is local
 * to that thread and needs no lock; other threads reach it only through the sender. A track paused
 * for over a minute gives up its sink and decoder but keeps its path and position, and the next
 * play command opens them again.
 */
#include "music/native_player.hpp"

#include <cmath>

#include "music/service.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

using namespace std::chrono_literals;

// Must stay well below kAhead: the sink is refilled about once per pass, and with 2000 ms queued
// it outlasts a wait of 500 ms.
constexpr std::chrono::milliseconds kPlayingWait{500};
constexpr std::chrono::seconds kPausedWait{1};
constexpr std::chrono::seconds kReleaseAfter{60};
// Decoded sound kept queued in the sink ahead of what plays.
constexpr std::chrono::milliseconds kAhead{2000};

json::Value number_or_null(double d) {
  // JSON has no form for NaN or infinity, so these become null.
  return std::isfinite(d) ? json::Value(d) : json::Value();
}

// The sink counts from where playback last started or was moved to; base_pos is that point in the
// track. Needs a sink.
double sink_position(const NativePlayer& p) {
  return p.base_pos + std::chrono::duration<double>(p.sink->position()).count();
}

// Decodes until the sink holds kAhead of sound or the track ends.
void top_up(NativePlayer& p) {
  while (p.sink && p.decoder && !p.decoder_done && p.sink->queued() < kAhead) {
    std::vector<float> samples = p.decoder->next();
    if (samples.empty()) {
      p.decoder_done = true;
      break;
    }
    if (!p.sink->append(samples, p.decoder->rate(), p.decoder->channels())) {
      // A sink that refuses samples ends decoding as the track's end does: the loop reports
      // "ended" once what is queued has played.
      p.decoder_done = true;
      break;
    }
  }
}

json::Value error_report(std::uint64_t n, const std::string& text) {
  json::Value r = json::Value::object();
  r.set("e", "error");
  r.set("n", n);
  r.set("msg", text);
  return r;
}

}  // namespace

float native_loudness(std::uint8_t volume, bool muted) {
  if (muted) return 0.0F;
  const float v = static_cast<float>(std::min<std::uint8_t>(volume, 100)) / 100.0F;
  // Squared, so the loudness falls faster than the setting: 70 gives 0.49 and 50 gives 0.25.
  // Settings above 100 count as 100.
  return v * v;
}

// Gives up the sink and decoder but leaves the path, track number, volume and `loaded`, so the
// track can be started again. May be called with nothing open.
void stop_native_output(NativePlayer& p) {
  if (p.sink) p.sink->stop();
  p.sink.reset();
  p.decoder.reset();
  p.decoder_done = false;
  p.paused = false;
}

std::optional<std::string> start_native_playback(NativePlayer& p, platform::Audio& audio, double start) {
  if (!p.path) return i18n::tr("music.no_file");
  std::string extension = p.path->extension().string();
  // The decoder gets the extension without its dot: ".mp3" becomes "mp3".
  if (!extension.empty()) extension.erase(0, 1);
  // The default device, else the first other one that opens.
  auto sink = audio.open_output("");
  if (!sink) {
    for (const auto& name : audio.list_output_device_names()) {
      sink = audio.open_output(name);
      if (sink) break;
    }
  }
  if (!sink) return i18n::tr("music.no_output");
  auto decoder = audio.open_decoder(*p.path, extension);
  if (!decoder) {
    const Fail& f = decoder.error();
    if (f.key == "audio.no_audio") return i18n::tr("music.no_audio");
    if (f.key == "audio.codec") return i18n::tr("music.codec", {{"error", std::string(f.arg("error"))}});
    return i18n::tr("music.file_failed", {{"error", std::string(f.arg("error"))}});
  }
  // The player is changed only from here on, once both the sink and the decoder have opened.
  p.decoder = std::move(*decoder);
  p.duration = p.decoder->duration();
  p.base_pos = 0;
  // When the seek fails, base_pos stays 0 and the track plays from its beginning.
  if (start > 0 && p.decoder->seek(start)) p.base_pos = start;
  p.sink = std::move(*sink);
  // Set before top_up() queues the first samples, so none are heard at another loudness.
  p.sink->set_volume(native_loudness(p.volume, p.muted));
  p.decoder_done = false;
  p.paused = false;
  p.pending_start = false;
  p.paused_since.reset();
  top_up(p);
  return std::nullopt;
}

void music_player_thread(NativeSender& commands, platform::Audio& audio, platform::Clock& clock,
                         const NativeReport& report) {
  NativePlayer p;
  while (true) {
    std::optional<platform::Duration> wait;
    // A paused or released track wakes the loop once a second and a playing one twice; with
    // neither, it sleeps until a command comes or the channel closes.
    if (p.pending_start || (p.sink && p.paused)) {
      wait = kPausedWait;
    } else if (p.sink) {
      wait = kPlayingWait;
    }
    bool closed = false;
    auto command = commands.receive(wait, closed);
    if (closed) break;
    if (command) {
      std::visit(
          [&](auto&& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, NativeLoad>) {
              stop_native_output(p);
              p.loaded = true;
              p.n = c.n;
              p.path = c.path;
              p.volume = c.volume;
              p.muted = c.muted;
              p.ended_reported = false;
              p.pending_start = false;
              if (auto error = start_native_playback(p, audio, c.start)) {
                stop_native_output(p);
                report(error_report(p.n, *error));
              }
            } else if constexpr (std::is_same_v<C, NativePlay>) {
              if (p.sink) {
                p.sink->set_paused(false);
                p.paused = false;
                p.paused_since.reset();
              } else if (p.pending_start && p.loaded) {
                if (auto error = start_native_playback(p, audio, p.resume_pos)) {
                  stop_native_output(p);
                  // Without this the loop would go on reporting a paused track that cannot be
                  // opened.
                  p.pending_start = false;
                  report(error_report(p.n, *error));
                }
              }
            } else if constexpr (std::is_same_v<C, NativePause>) {
              if (p.sink) {
                p.sink->set_paused(true);
                p.paused = true;
                // A repeated pause keeps the first time, so it does not put off the release of the
                // output.
                if (!p.paused_since) p.paused_since = clock.now();
              }
            } else if constexpr (std::is_same_v<C, NativeSeek>) {
              // NaN fails the comparison too and becomes 0, like a negative position.
              const double to = c.position > 0 ? c.position : 0.0;
              if (p.sink && p.decoder) {
                // The decoder moves first: if it cannot, the sink is left alone and the sound goes
                // on from where it was.
                if (p.decoder->seek(to)) {
                  p.sink->stop();
                  p.base_pos = to;
                  p.decoder_done = false;
                  top_up(p);
                }
              } else if (p.pending_start) {
                // With the output released there is nothing to move; the next play command starts
                // from here.
                p.resume_pos = to;
              }
            } else if constexpr (std::is_same_v<C, NativeVolume>) {
              p.volume = c.volume;
              p.muted = c.muted;
              if (p.sink) p.sink->set_volume(native_loudness(p.volume, p.muted));
            } else if constexpr (std::is_same_v<C, NativeStop>) {
              stop_native_output(p);
              p.loaded = false;
              p.path.reset();
              p.pending_start = false;
            }
          },
          *command);
    }
    if (!p.loaded) continue;
    // A released track still reports as paused at its kept position, although no output is open.
    if (p.pending_start) {
      json::Value r = json::Value::object();
      r.set("e", "progress");
      r.set("n", p.n);
      r.set("pos", number_or_null(p.resume_pos));
      r.set("dur", number_or_null(p.duration));
      r.set("paused", true);
      report(r);
      continue;
    }
    if (!p.sink) continue;
    top_up(p);
    // Both are needed: the decoder finishes up to two seconds before the last queued sound has
    // been heard.
    if (p.decoder_done && p.sink->played_everything()) {
      if (!p.ended_reported) {
        p.ended_reported = true;
        json::Value r = json::Value::object();
        r.set("e", "ended");
        r.set("n", p.n);
        report(r);
      }
      stop_native_output(p);
      continue;
    }
    const double pos = sink_position(p);
    json::Value r = json::Value::object();
    r.set("e", "progress");
    r.set("n", p.n);
    r.set("pos", number_or_null(pos));
    r.set("dur", number_or_null(p.duration));
    r.set("paused", p.paused);
    report(r);
    // `pos` was read above while the sink still existed. pending_start is set after the stop, and
    // the next play command hands resume_pos to start_native_playback().
    if (p.paused && p.paused_since && clock.now() - *p.paused_since > kReleaseAfter) {
      stop_native_output(p);
      p.pending_start = true;
      p.resume_pos = pos;
    }
  }
  stop_native_output(p);
  // From here on send() returns false, and commands that arrived too late are discarded.
  commands.receiver_gone();
}

// The thread keeps references to `audio` and `clock`, so both must outlive it; the sender is
// shared with the caller, whose close() ends the loop.
NativePlayerThread spawn_music_player(platform::Audio& audio, platform::Clock& clock, NativeReport report) {
  NativePlayerThread t;
  t.sender = std::make_shared<NativeSender>(clock);
  t.thread = std::thread([sender = t.sender, &audio, &clock, report = std::move(report)] {
    music_player_thread(*sender, audio, clock, report);
  });
  return t;
}

}  // namespace zt::music
