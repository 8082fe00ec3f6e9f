/*
 * Chat messages enter through chat_consumer, which answers them, hands a request to the audience
 * check on a worker, or passes them to the voice branch. Reward redemptions and donations skip
 * that check and go to spawn_music_request. Both routes meet in music_request_task, which either
 * pushes a song under the queue lock or ends in music_refusal_reply, where a redemption is marked
 * unfulfilled. The queue and the viewers' last request times live in the shared MusicState, each
 * behind its own mutex. Answers leave through the context's reply hooks, and chat_reply_task does
 * the sending and stores renewed tokens.
 */
#include "music/requests.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "music/links.hpp"
#include "music/player.hpp"
#include "music/service.hpp"
#include "shared/config/snapshots.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

// Compared with the lower-cased first word of a message, so entries here have to be lower case and
// include the "!".
constexpr std::array<std::string_view, 5> kNowPlayingWords = {"!song", "!track", "!трек", "!песня", "!пісня"};

void post(MusicContext& context, std::string text) {
  if (context.spawn_request_reply) context.spawn_request_reply(std::move(text));
}

// Cuts on a scalar boundary, so a multi-byte character is not split: two scalars of "пісня" give
// at = 4 bytes. A text shorter than `count` comes back whole.
std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < text.size(); ++i) (void)next_scalar(text, at);
  return std::string(text.substr(0, at));
}

// The item's place among the waiting ones, from 1; 0 when it is no longer there.
std::size_t place_of(const SongQueue& queue, std::uint64_t n) {
  for (std::size_t i = 0; i < queue.items.size(); ++i) {
    if (queue.items[i].n == n) return i + 1;
  }
  return 0;
}

// Fractions are cut off, so 29.9 s counts as 29 and a 30 s cooldown still holds. A negative span
// gives 0 instead of wrapping to a huge unsigned value.
std::uint64_t whole_seconds(platform::Duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

void now_playing_reply(MusicContext& context, const chat::ChatMessage& message) {
  std::string text;
  {
    // `current` is a reference into the queue, so the text is built from it inside the lock;
    // posting waits until the lock is released.
    std::lock_guard lock(context.music.queue_mutex);
    const auto& current = context.music.queue.current;
    text = current ? i18n::tr("music.req.now", {{"title", current->title}, {"by", current->by}})
                   : i18n::tr("music.req.nothing");
  }
  post(context, "@" + message.login + ", " + text);
}

void chat_request(MusicContext& context, const records::MusicConfig& m, const chat::ChatMessage& message,
                  std::string_view rest) {
  const std::string_view query = trim_unicode_white_space(rest);
  // Counted in scalars, not bytes: a single Cyrillic letter is two bytes but still too short. This
  // usage hint comes before the cooldown test, so a bare command is answered even during a
  // cooldown.
  if (scalar_count(query) < 2) {
    post(context, "@" + message.login + ", " + i18n::tr("music.req.how", {{"command", m.chat.command}}));
    return;
  }
  // The cooldown is read here, but its start time is written by music_follow_check_task after the
  // audience check has passed. A cooldown of 0 turns it off, the broadcaster is exempt, and a
  // viewer who is too early gets no answer.
  if (m.chat.cooldown_s != 0 && !message.broadcaster) {
    std::lock_guard lock(context.music.viewer_times_mutex);
    auto last = context.music.viewer_times.find(message.user_id);
    if (last != context.music.viewer_times.end() &&
        whole_seconds(context.clock.now() - last->second) < m.chat.cooldown_s) {
      return;
    }
  }
  bool full = false;
  // The worker outlives this call, so it owns copies of the context and the message, and the query
  // view is turned into a string. A failed start is counted as dropped when the pool reports
  // itself full.
  if (!spawn_short_thread(
          context.music,
          [context, message, query = std::string(query)]() mutable {
            music_follow_check_task(std::move(context), std::move(message), std::move(query));
          },
          "music-follow", &full) &&
      full) {
    count_dropped(context, kDroppedRequests);
  }
}

}  // namespace

void count_dropped(MusicContext& context, std::string_view kind) {
  // A kind other than kDroppedRequests is worded as a dropped reply. The callback may keep `key`
  // because it points to a string literal.
  const char* key = kind == kDroppedRequests ? "music.req.dropped_requests" : "music.req.dropped_replies";
  context.music.drops.dropped(kind, [context, key](std::uint64_t count) mutable {
    music_log(context, "skip", i18n::tr(key, {{"count", count}}));
  });
}

void skip_vote(MusicContext& context, std::string_view login, std::optional<std::uint64_t> cast_on,
               std::uint32_t needed) {
  // Held to the end of the function, across the vote, the finish and the advance. It is taken
  // before queue_mutex, and other code that needs both must keep that order to avoid a deadlock.
  std::lock_guard start(context.music.start_mutex);
  bool enough = false;
  std::optional<QueueItem> finished;
  {
    std::lock_guard lock(context.music.queue_mutex);
    SongQueue& q = context.music.queue;
    if (cast_on && q.current && q.current->n == *cast_on) {
      enough = add_skip_vote(q, login, needed);
      if (enough) finished = finish_current(q);
    }
  }
  // A vote that came too late and one that still leaves too few both end here, with the state
  // published but no track change.
  if (!enough) return emit_music_state(context);
  music_log(context, "info", i18n::tr("music.req.skipped"));
  // The queue lock is already released here, while start_mutex is still held.
  advance_after_finish(context, std::move(finished), true);
}

void music_request_task(MusicContext context, SongRequest request) {
  // One copy of the settings serves the whole task, so the song is admitted and pushed by the same
  // rules even if the settings change while it is being resolved.
  const records::MusicConfig m = music_config(context.settings);
  // Each exit before the push goes through this, which is what gives points back. It reads
  // `request` by reference, so the request's fields must not be moved from while a refusal is
  // still possible.
  auto refuse = [&](std::string_view why) {
    music_refusal_reply(context, request.by, request.source, request.redemption, why);
  };
  if (!m.enabled) return refuse(i18n::tr("music.req.off"));

  if (!context.service) return refuse(i18n::tr("music.net.offline"));
  MusicState& music = context.music;
  const std::string token = context.maker_token ? context.maker_token() : std::string();
  // The callback lets the service see that the music is closing while the resolve is still under
  // way.
  Answer<Track> resolved =
      context.service->music_resolve(token, request.query, [&music] { return music_closed(music); });
  // After the music's end nothing is queued any more: the request is refunded instead.
  if (music_closed(music)) return refuse(i18n::tr("music.app_closed"));
  // Tested after the closed check, so a resolve that fails during the end is refused with the
  // closing text and not with its own error.
  if (!resolved) return refuse(resolved.error());
  const Track& track = *resolved;

  // The hook is optional and is called with no lock held. It judges title and channel as one text;
  // a returned reason refuses the song, an empty result lets it through.
  if (context.river_ask) {
    if (auto reason = context.river_ask(track.title + " " + track.channel))
      return refuse("Corvel: " + *reason);
  }

  std::uint64_t n = 0;
  std::optional<std::string> refused;
  {
    // Checked under the queue lock: the end of the music empties the queue under it, so an item is
    // either pushed before and refunded by that end, or refused here.
    std::lock_guard lock(context.music.queue_mutex);
    refused = music_closed(music) ? std::optional(i18n::tr("music.app_closed"))
                                  : admit_request(context.music.queue, m, track, request.by, request.source);
    if (!refused) {
      // Admission and push share one hold of the lock, so two requests cannot both be admitted on
      // the same queue state and then both be pushed.
      n = queue_push(context.music.queue, m, track, request.by, request.user, request.source,
                     request.redemption);
    }
  }
  // Refused only after the lock is gone, because the refusal logs and posts to chat.
  if (refused) return refuse(*refused);
  bool pending = false;
  {
    // The item is looked up again by its number, as the queue may have changed since the push. If
    // it has already left the waiting items, it counts as not pending.
    std::lock_guard lock(context.music.queue_mutex);
    pending = std::ranges::any_of(context.music.queue.items, [n](const QueueItem& i) {
      return i.n == n && i.status == ItemStatus::pending;
    });
  }
  const std::string pending_text = pending ? i18n::tr("music.req.awaiting") : std::string();
  music_log(context, "info",
            i18n::tr("music.req.log", {{"by", request.by},
                                       {"title", track.title},
                                       {"source", request_source_label(request.source)},
                                       {"pending", pending_text}}));
  // Other sources, such as donations, get the log line but no chat answer. The place is read at
  // this moment, so it reflects songs that have moved since the push.
  if (request.source == RequestSource::points || request.source == RequestSource::chat) {
    std::size_t place = 0;
    {
      std::lock_guard lock(context.music.queue_mutex);
      place = place_of(context.music.queue, n);
    }
    reply_to_requester(context, request.by, request.source,
                       i18n::tr("music.req.queued_chat",
                                {{"title", track.title}, {"place", place}, {"pending", pending_text}}));
  }
  emit_music_state(context);
}

void music_refusal_reply(MusicContext& context, std::string_view by, RequestSource source,
                         const std::optional<RedemptionRef>& redemption, std::string_view why) {
  music_log(context, "skip", i18n::tr("music.req.refused_log", {{"by", by}, {"why", why}}));
  reply_to_requester(context, by, source, i18n::tr("music.req.refused_chat", {{"why", why}}));
  // `false` marks the redemption as not fulfilled. No refund lines go along, since the reason has
  // already been handed to the log and the chat reply above.
  if (redemption && context.mark_redemption) context.mark_redemption(*redemption, false, std::nullopt);
}

void spawn_music_request(const MusicContext& context, SongRequest request) {
  // Copied before `request` is moved into the thread's closure: if the thread does not start,
  // these are what remains to refuse and refund with.
  const std::string by = request.by;
  const RequestSource source = request.source;
  const std::optional<RedemptionRef> redemption = request.redemption;
  // Paid for (or the streamer's own): it waits its turn however many chat requests wait, as long as
  // the queue could still take it.
  const std::size_t room = static_cast<std::size_t>(music_config(context.settings).max_queue);
  const bool started = spawn_paid_thread(
      context.music, room,
      [context, request = std::move(request)]() mutable {
        music_request_task(std::move(context), std::move(request));
      },
      "music-request");
  if (started) return;
  // Not taken (the end has begun, as many wait as the queue has room for, or no thread): this one
  // request is refused (its points given back), the program goes on.
  MusicContext copy = context;
  music_refusal_reply(copy, by, source, redemption,
                      i18n::tr(music_closed(context.music) ? "music.app_closed" : "music.req.no_thread"));
}

void spawn_chat_reply(MusicContext& context, std::string text) {
  bool full = false;
  if (!spawn_short_thread(
          context.music,
          [context, text = std::move(text)]() mutable {
            chat_reply_task(std::move(context), std::move(text));
          },
          "music-reply", &full) &&
      full) {
    count_dropped(context, kDroppedReplies);
  }
}

void spawn_paid_chat_reply(MusicContext& context, std::string text) {
  // Beside the paid requests (at most the queue's room) there is room for one answer each.
  const std::size_t room = static_cast<std::size_t>(music_config(context.settings).max_queue);
  // Shared with the closure so that the text survives a failed start; moved into the closure
  // alone, it would be lost with it. With max_queue 50 the bound below is 2 * 50 + 2 = 102.
  auto shared = std::make_shared<std::string>(std::move(text));
  if (spawn_paid_thread(
          context.music, 2 * room + 2,
          [context, shared]() mutable { chat_reply_task(std::move(context), std::move(*shared)); },
          "music-paid-reply") ||
      music_closed(context.music)) {
    return;
  }
  // No place on the pool: the viewer paid, so the answer goes out from here.
  chat_reply_task(context, std::move(*shared));
}

void reply_to_requester(MusicContext& context, std::string_view by, RequestSource source, std::string text) {
  if (by.empty() || (source != RequestSource::points && source != RequestSource::chat)) return;
  std::string line = "@" + std::string(by) + ", " + text;
  // Points answers prefer the paid hook; if it is not set, they go the same way as chat answers.
  if (source == RequestSource::points && context.spawn_paid_reply) {
    context.spawn_paid_reply(std::move(line));
    return;
  }
  post(context, std::move(line));
}

void chat_reply_task(MusicContext context, std::string text) {
  struct Copied {
    std::string client_id;
    records::Auth auth;
  };
  // Copied out of the settings so that the network call below runs outside the read. A client id
  // of nothing but white space counts as not configured and gives way to the built-in one.
  Copied copied = context.settings.read([&](const records::Config& c) {
    const std::string_view configured = trim_unicode_white_space(c.tts.client_id);
    return Copied{configured.empty() ? context.builtin_client_id : std::string(configured), c.twitch_auth};
  });
  // Without a sign-in or a sender the text is dropped with no log line.
  if (copied.auth.access.empty() || !context.send_chat_message) return;
  // Titles and names in it come from viewers and the music service: a bell or an override would reach
  // every viewer of the chat.
  const std::string clean = without_control_characters(text);
  // The sender takes `copied.auth` by reference and may replace its tokens, so the old ones are
  // kept for the two comparisons below.
  const records::Auth before = copied.auth;
  Result<bool> sent = context.send_chat_message(copied.client_id, copied.auth, clean);
  // A failed send does not return here: the tokens may have been renewed before the failure and
  // still have to be stored.
  if (!sent)
    music_log(context, "error", i18n::tr("music.req.chat_failed", {{"error", i18n::tr(sent.error())}}));
  if (copied.auth.access == before.access) return;
  // Renewed tokens replace the stored ones only while no other sign-in took their place.
  const Status saved = context.settings.change_and_save([&](records::Config& c) {
    // Example: the send began with refresh token R1 and got R2. If R1 is still stored, R2 replaces
    // it; if a new sign-in has stored R3 meanwhile, nothing is changed.
    if (c.twitch_auth.refresh != before.refresh) return false;
    c.twitch_auth = copied.auth;
    return true;
  });
  if (context.token_saved) context.token_saved(saved);
}

void chat_consumer(MusicContext& context, const chat::ChatMessage& message, const VoiceBranch& voice) {
  // Taken before any lock, so the time given to the voice does not include waiting in this
  // function.
  const platform::MonotonicTime received = context.clock.now();
  // The track on air as the message comes in is the one a "!skip" in it is about, however long its
  // handling then waits for a track change under way.
  std::optional<std::uint64_t> on_air;
  {
    std::lock_guard lock(context.music.queue_mutex);
    if (context.music.queue.current) on_air = context.music.queue.current->n;
  }
  const records::MusicConfig m = music_config(context.settings);
  if (m.enabled) {
    const std::string_view text = trim_unicode_white_space(message.text);
    const std::vector<std::string_view> words = split_unicode_white_space(text);
    const std::string_view first = words.empty() ? std::string_view() : words.front();
    // `first` is a view into `text`, so its end gives the offset of the remainder: "!sr abc"
    // leaves " abc", which chat_request trims.
    const std::string_view rest = words.empty()
                                      ? std::string_view()
                                      : text.substr(static_cast<std::size_t>(first.end() - text.begin()));
    const std::string word = to_lower_full(first);
    // The whole word must match, so "!songs" is not taken. With song_reply off, the word falls
    // through to the checks below and may reach the voice.
    if (m.song_reply && std::ranges::find(kNowPlayingWords, word) != kNowPlayingWords.end()) {
      return now_playing_reply(context, message);
    }
    if (m.skip_votes > 0 && word == "!skip") return skip_vote(context, message.login, on_air, m.skip_votes);
    // Normalised like the chat word, so "!SR" and "!sr" are equal. The empty test matters: a blank
    // command would otherwise match a blank message. Being checked last, a command set to "!skip"
    // loses to skip votes while those are on.
    const std::string command = to_lower_full(trim_unicode_white_space(m.chat.command));
    if (m.chat.on && !command.empty() && command == word) return chat_request(context, m, message, rest);
  }
  if (voice) voice(message, received);
}

void music_follow_check_task(MusicContext context, chat::ChatMessage message, std::string query) {
  const records::Config settings =
      context.settings.read([](const records::Config& c) { return config::clone_config(c); });
  if (context.who_allows) {
    // A check that fails is logged without a chat answer; a viewer who is not allowed gets
    // neither.
    auto allowed = context.who_allows(settings, settings.music.chat.who, message);
    if (!allowed)
      return music_log(context, "error", i18n::tr("music.req.follow_failed", {{"error", allowed.error()}}));
    if (!*allowed) return;
  }
  {
    std::lock_guard lock(context.music.viewer_times_mutex);
    auto& times = context.music.viewer_times;
    const platform::MonotonicTime now = context.clock.now();
    // Past 1000 entries, those whose cooldown has run out are dropped, as they can no longer block
    // anyone. Entries still cooling down stay, so the map may remain above the limit.
    if (times.size() > kViewerTimesPrune) {
      std::erase_if(times, [&](const auto& entry) {
        return whole_seconds(now - entry.second) >= settings.music.chat.cooldown_s;
      });
    }
    // Stamped before the request runs, so a song that is later refused still starts the cooldown,
    // while a viewer turned away by the audience check does not.
    times[message.user_id] = now;
  }
  music_request_task(context, SongRequest{.query = std::move(query),
                                          .by = message.login,
                                          .user = message.user_id,
                                          .redemption = std::nullopt,
                                          .source = RequestSource::chat});
}

void music_request_from_points(MusicContext& context, std::string_view login, std::string_view user_id,
                               std::string_view user_input, std::string_view reward_id,
                               std::string_view redemption_id) {
  const std::string_view input = trim_unicode_white_space(user_input);
  RedemptionRef redemption{std::string(reward_id), std::string(redemption_id)};
  // Too short to search for, so the points go back without starting a thread. Here the refund
  // carries its own chat lines, one for an accepted and one for an unconfirmed refund, because no
  // other answer is sent.
  if (scalar_count(input) < 2) {
    if (context.mark_redemption) {
      context.mark_redemption(redemption, false,
                              RefundLines{i18n::tr("music.req.empty", {{"login", login}}),
                                          i18n::tr("music.req.empty_unconfirmed", {{"login", login}})});
    }
    return;
  }
  spawn_music_request(context, SongRequest{.query = first_scalars(input, kPointsQueryLimit),
                                           .by = std::string(login),
                                           .user = std::string(user_id),
                                           .redemption = std::move(redemption),
                                           .source = RequestSource::points});
}

bool music_request_from_donation(MusicContext& context, const records::Config& config, std::string_view name,
                                 double amount, std::string_view message) {
  const records::MusicConfig& m = config.music;
  // The 0.004 absorbs rounding in the amount: with a minimum of 5, a donation of 4.999999 passes,
  // while 4.99 gives 4.994 and is turned down.
  if (!m.enabled || !m.donation.on || m.donation.min > amount + 0.004) return false;
  // A donation without a usable link is left to the caller as an ordinary one.
  std::optional<std::string> query = parse_request_link(message);
  if (!query) return false;
  // The donor's name is shown, logged and compared with the banned names: without its control
  // characters.
  std::string by = without_control_characters(name);
  spawn_music_request(context, SongRequest{.query = std::move(*query),
                                           .by = by.empty() ? i18n::tr("common.anonymous") : std::move(by),
                                           .user = {},
                                           .redemption = std::nullopt,
                                           .source = RequestSource::donation});
  // True means handed over, not queued: the task may still refuse the song, and for a donation
  // that shows in the log and not in chat.
  return true;
}

}  // namespace zt::music
