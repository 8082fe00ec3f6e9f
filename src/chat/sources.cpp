/*
 * Decides whether chat is read through the hub, through IRC, through both or not at all, and runs
 * the threads that do it. choose_chat_source compares the settings and the hub's state with the
 * current choice, then starts or ends sources; it runs from the supervision thread and when the
 * hub goes online or falls away. Sources are ended by raising a generation counter: loops and
 * event sinks remember the number they started with and stop when it is no longer current.
 * Messages from both routes meet in handle_chat_message, which drops ids already seen.
 */
#include "chat/sources.hpp"

#include <algorithm>

#include "chat/hub.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {

namespace {

using namespace std::chrono_literals;

// A session that lasted longer than this starts the back-off again.
constexpr auto kLongSession = 60s;
// Doubling from 1 gives waits of 1, 2, 4, 8, 16 and then 30 s, since 32 is cut to this limit.
constexpr std::uint32_t kMostBackoffSeconds = 30;

// Music being enabled is not enough: it needs chat only for its own commands, for song replies or
// for skip votes above zero.
bool music_wants_chat(const records::Config& c) {
  return c.music.enabled && (c.music.chat.on || c.music.song_reply || c.music.skip_votes > 0);
}

// What one decision reads from the settings, in one hold of the settings lock.
struct Wants {
  ChatTarget target;
  std::optional<std::string> own_id;
  // Keeps IRC running even while the hub covers the chat, because watch streaks are taken from IRC
  // events here.
  bool streak_needed = false;
  bool points_needed = false;
  // Set whenever the account has an id, even if own_id is empty: points alone can want the hub
  // while chat is read from somebody else's channel.
  std::string channel_id;
};

Wants read_wants(const records::Config& c) {
  Wants wants;
  wants.target = chat_channel(c);
  wants.own_id = own_channel_id(c);
  // A streak limit on a disabled command, or with speech switched off, does not count and so does
  // not hold IRC open.
  const bool tts_streak =
      c.tts.enabled && std::ranges::any_of(c.tts.commands, [](const records::TtsCommand& command) {
        return command.enabled && command.who.min_streak > 0;
      });
  wants.streak_needed = tts_streak || (c.music.enabled && c.music.chat.on && c.music.chat.who.min_streak > 0);
  auto any_points = [](const std::vector<records::AiAction>& actions) {
    return std::ranges::any_of(actions, [](const records::AiAction& a) { return a.points_on; });
  };
  wants.points_needed =
      any_points(c.ai.custom) ||
      std::ranges::any_of(c.ai.games, [&](const auto& game) { return any_points(game.second); }) ||
      (c.music.enabled && c.music.points.on);
  wants.channel_id = c.twitch_auth.broadcaster_id;
  return wants;
}

}  // namespace

ChatTarget chat_channel(const records::Config& settings) {
  const bool music = music_wants_chat(settings);
  ChatTarget target;
  target.needed = settings.tts.enabled || music;
  std::string channel(trim_unicode_white_space(settings.tts.channel));
  // A channel typed in the speech settings wins even when only music needs chat. The login steps
  // in only for music, so speech alone with a blank channel gives needed with an empty name, and
  // no IRC is started.
  if (channel.empty() && music) channel = settings.twitch_auth.login;
  target.channel = to_lower_full(channel);
  return target;
}

std::optional<std::string> own_channel_id(const records::Config& settings) {
  const ChatTarget target = chat_channel(settings);
  if (!target.needed || settings.twitch_auth.broadcaster_id.empty()) return std::nullopt;
  // Both sides are lowered the same way, so " MyName " in the settings matches the login "myname".
  // For another channel the result is empty and the hub does not carry its chat.
  if (target.channel != to_lower_full(settings.twitch_auth.login)) return std::nullopt;
  return settings.twitch_auth.broadcaster_id;
}

ChatSources::ChatSources(ChatServices services)
    : services_(std::move(services)), irc_wake_(services_.clock), stop_wake_(services_.clock) {
  if (services_.irc.stop.stop_possible()) {
    // Runs on the thread that requests the stop, or right here if it was already requested. It
    // ends supervision, then outdates the hub's and the IRC loop's generations so both see they
    // are no longer current.
    on_end_.emplace(services_.irc.stop, std::function<void()>([this] {
                      {
                        std::lock_guard lock(stop_mutex_);
                        // Set under the mutex the supervision thread waits with, so the thread
                        // cannot check the flag, miss the notify and sleep out a full period.
                        stopping_ = true;
                      }
                      stop_wake_.notify_all();
                      hub_generation_.bump();
                      bump_irc();
                    }));
  }
  // A start_hub supplied by the caller is kept; the built-in hub is made only when there is none
  // and the hub's services are present.
  if (!services_.start_hub && services_.hub) {
    hub_ = std::make_unique<Hub>(*services_.hub);
    services_.start_hub = [this](const std::string& channel_id, std::uint64_t generation) {
      if (auto error = hub_->start(HubRun{.channel_id = channel_id,
                                          .generation = &hub_generation_,
                                          .started = generation,
                                          .sink = relay_event_sink(generation)})) {
        // After a failed start no online event arrives, so hub_live_ stays false and chat stays on
        // IRC.
        log("error", i18n::tr("chat.no_thread", {{"error", *error}}));
      }
      return true;
    };
  }
}

std::uint64_t ChatSources::bump_irc() {
  std::uint64_t generation = 0;
  {
    std::lock_guard status(irc_status_mutex_);
    // The status mutex makes sure no older loop is halfway through reporting when the number
    // changes. The wait mutex keeps wait_backoff from missing the wake between its check and its
    // sleep.
    std::lock_guard lock(irc_wait_mutex_);
    generation = irc_generation_.bump();
  }
  irc_wake_.notify_all();
  return generation;
}

bool ChatSources::wait_backoff(std::chrono::seconds duration, std::uint64_t started) {
  std::unique_lock lock(irc_wait_mutex_);
  // True means the whole pause passed and the loop may retry; false means a newer generation cut
  // it short.
  return !irc_wake_.wait_for(lock, duration, [&] { return !irc_generation_.still_current(started); });
}

ChatSources::~ChatSources() {
  // Destroying the stop callback waits for one that is running on another thread, so it cannot
  // touch members that are being taken down below.
  on_end_.reset();
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
  // Supervision is joined before the IRC threads are collected, as it could otherwise start
  // another one afterwards.
  if (supervision_.joinable()) supervision_.join();
  hub_generation_.bump();
  // The hub goes before the IRC loops because its events can also lead to choose_chat_source and
  // so to start_irc.
  hub_.reset();
  bump_irc();
  std::vector<IrcLoop> threads;
  {
    std::lock_guard lock(threads_mutex_);
    // The list is moved out under the lock and joined outside it, so the mutex is not held while
    // threads finish.
    threads.swap(irc_threads_);
  }
  for (IrcLoop& loop : threads) loop.thread.join();
}

// Loops that have ended are still counted until the next start_irc lets them go.
std::size_t ChatSources::irc_threads_kept() {
  std::lock_guard lock(threads_mutex_);
  return irc_threads_.size();
}

ChatVia ChatSources::chat_via() const {
  std::lock_guard lock(sources_mutex_);
  return chat_via_;
}

std::optional<std::string> ChatSources::irc_channel() const {
  std::lock_guard lock(sources_mutex_);
  return irc_channel_;
}

std::optional<std::string> ChatSources::chat_source_label() const {
  std::lock_guard lock(sources_mutex_);
  // Follows where points come from, not chat: the label can be absent while chat already runs
  // through the hub.
  if (!points_via_hub_) return std::nullopt;
  return i18n::tr("sources.hub");
}

// With force, a wanted hub and a wanted IRC channel are restarted even when nothing changed.
// Example with speech on, the account's own channel and no streak limits: the first call starts
// the hub and reads over IRC; HubOnline brings a second call, which moves chat to the hub and ends
// IRC.
void ChatSources::choose_chat_source(bool force) {
  const Wants wants = services_.config.read(read_wants);
  const bool hub_allowed = services_.start_hub && !wants.channel_id.empty() && services_.maker_token &&
                           !services_.maker_token().empty();

  // Held to the end, so the supervision thread and a hub event cannot mix their starts and stops.
  // sources_mutex_ covers only the decision, which leaves the getters free while threads are
  // started.
  std::lock_guard restart(restart_mutex_);
  bool hub_started = false;
  bool hub_stopped = false;
  bool irc_wanted = false;
  ChatVia old_via;
  ChatVia via;
  bool old_points;
  bool points_hub;
  bool irc_changed;
  std::optional<std::string> wanted;
  {
    std::lock_guard lock(sources_mutex_);
    const bool hub_wanted = hub_allowed && (wants.points_needed || (wants.target.needed && wants.own_id));
    if (hub_wanted) {
      // An unset id differs from every string, so the first wanted hub takes this branch too.
      if (hub_channel_id_ != wants.channel_id || force) {
        hub_channel_id_ = wants.channel_id;
        hub_live_ = false;
        hub_started = true;
      }
    } else if (hub_channel_id_) {
      hub_channel_id_.reset();
      hub_live_ = false;
      hub_stopped = true;
    }
    const bool has_channel = wants.target.needed && !wants.target.channel.empty();
    // A hub that has just started is not online yet and one that has stopped no longer delivers,
    // so IRC carries the chat in both cases and points leave the hub.
    if (hub_started || hub_stopped) {
      irc_wanted = has_channel;
      via = irc_wanted ? ChatVia::irc : ChatVia::none;
      points_hub = false;
    } else {
      const bool covers = hub_wanted && hub_live_ && wants.own_id.has_value();
      if (!has_channel) {
        via = ChatVia::none;
        irc_wanted = false;
      } else {
        via = covers ? ChatVia::hub : ChatVia::irc;
        // With a streak limit in use both routes run at once and the same message can come twice;
        // the ids seen sort that out.
        irc_wanted = wants.streak_needed || !covers;
      }
      points_hub = hub_wanted && wants.points_needed && hub_live_;
    }
    if (irc_wanted) wanted = wants.target.channel;
    // An equal channel leaves the running loop alone. Force restarts it only if there is a channel
    // to read.
    irc_changed = wanted != irc_channel_ || (force && wanted);
    irc_channel_ = wanted;
    old_via = std::exchange(chat_via_, via);
    old_points = std::exchange(points_via_hub_, points_hub);
  }

  if (hub_started || hub_stopped) {
    // Raised before the new start so that late events of the previous run are dropped. For a stop
    // this is all that is done.
    const std::uint64_t generation = hub_generation_.bump();
    if (hub_started) (void)services_.start_hub(wants.channel_id, generation);
  }
  if (irc_changed) {
    if (wanted) {
      start_irc(*wanted);
    } else {
      bump_irc();
    }
  }
  if (irc_changed || via != old_via) {
    if (via == ChatVia::none) {
      if (services_.set_twitch_status) services_.set_twitch_status("idle", "");
    } else {
      const std::string label = i18n::tr(via == ChatVia::hub ? "sources.hub" : "sources.irc");
      // A running IRC loop reports its own status, so the hub's is set here only when IRC is off.
      if (!irc_wanted && services_.set_twitch_status) services_.set_twitch_status("online", label);
      // Going from nothing to IRC is the ordinary start and is not logged; later switches are.
      if (via != old_via && !(old_via == ChatVia::none && via == ChatVia::irc)) {
        log("info", i18n::tr("sources.chat_via", {{"via", label}}));
      }
    }
  }
  if (points_hub != old_points && services_.restart_points) services_.restart_points();
}

void ChatSources::restart_chat_sources_later() {
  auto thread = start_named_thread(services_.make_thread, "chat-supervise", [this] {
    while (true) {
      {
        std::unique_lock lock(stop_mutex_);
        // True means the program is stopping and ends the thread; false means a period has passed
        // and the choice is made afresh.
        if (stop_wake_.wait_for(lock, kSupervisionPeriod, [this] { return stopping_; })) return;
      }
      choose_chat_source(false);
    }
  });
  if (!thread) return log("error", i18n::tr("chat.no_thread", {{"error", thread.error()}}));
  supervision_ = std::move(*thread);
}

void ChatSources::start_irc(const std::string& channel) {
  // Raised before anything else, so the previous loop ends even if no new one can be started.
  const std::uint64_t generation = bump_irc();
  {
    std::lock_guard lock(stop_mutex_);
    // A stop that comes just after this check is still caught: it sets the flag first and raises
    // the generation afterwards, which outdates the loop started below.
    if (stopping_) return;
  }
  std::lock_guard lock(threads_mutex_);
  // Loops of older generations that have ended are let go here, so restarts never pile up threads.
  std::erase_if(irc_threads_, [](IrcLoop& loop) {
    // The flag is the last thing a loop sets, so joining one that has it takes next to no time and
    // a running loop is never waited for here.
    if (!loop.done->load()) return false;
    loop.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_named_thread(services_.make_thread, "chat-irc", [this, channel, generation, done] {
    chat_reconnect_loop(channel, generation);
    done->store(true);
  });
  if (!thread) {
    log("error", i18n::tr("chat.no_thread", {{"error", thread.error()}}));
    return;
  }
  irc_threads_.push_back(IrcLoop{std::move(*thread), std::move(done)});
}

void ChatSources::irc_status_if_current(std::uint64_t started, const IrcStatus& status) {
  // The check and the report share the lock that bump_irc takes, so an old loop cannot overwrite
  // the status once a newer generation exists.
  std::lock_guard lock(irc_status_mutex_);
  if (irc_generation_.still_current(started)) on_irc_event(status);
}

void ChatSources::chat_reconnect_loop(const std::string& channel, std::uint64_t started) {
  std::uint32_t backoff = 1;
  auto current = [&] { return irc_generation_.still_current(started); };
  const IrcSink sink = [this, started](const IrcEvent& event) {
    // Only statuses are tied to the generation; messages and streaks from a session that is just
    // ending are still passed on.
    if (const auto* status = std::get_if<IrcStatus>(&event)) return irc_status_if_current(started, *status);
    on_irc_event(event);
  };
  while (current()) {
    irc_status_if_current(started, IrcStatus{"connecting", ""});
    const platform::MonotonicTime began = services_.clock.now();
    std::optional<std::string> error = irc_session(services_.irc, services_.clock, channel, current, sink);
    // A session that ends without an error is not retried, and neither is one that has been
    // replaced.
    if (!error || !current()) return;
    // After more than 60 s of connection the next wait is 1 s again; shorter sessions keep
    // climbing.
    if (services_.clock.now() - began > kLongSession) backoff = 1;
    irc_status_if_current(
        started, IrcStatus{"retry", i18n::tr("net.retry_in", {{"error", *error}, {"seconds", backoff}})});
    if (!wait_backoff(std::chrono::seconds(backoff), started)) return;
    backoff = std::min(backoff * 2, kMostBackoffSeconds);
  }
}

void ChatSources::on_irc_event(const IrcEvent& event) {
  if (const auto* status = std::get_if<IrcStatus>(&event)) {
    if (services_.set_twitch_status) services_.set_twitch_status(status->state, status->detail);
  } else if (const auto* message = std::get_if<ChatMessage>(&event)) {
    handle_chat_message(*message);
  } else if (const auto* streak = std::get_if<WatchStreak>(&event)) {
    // A clock before 1970 is taken as 0, since a negative value would become a huge number in the
    // unsigned type.
    const auto now_s =
        static_cast<std::uint64_t>(std::max<std::int64_t>(services_.clock.unix_ms(), 0) / 1000);
    // The change hands back a copy to save, and saving happens after it returns; without a copy
    // nothing is written.
    std::optional<config::PendingSave> copy = services_.config.change([&](records::Config& c) {
      c.streaks[streak->user_id] = records::Streak{.name = streak->name, .value = streak->count, .at = now_s};
    });
    if (copy && services_.save_and_publish_config) services_.save_and_publish_config(*copy);
    log("info", i18n::tr("chat.streak", {{"name", streak->name}, {"count", streak->count}}));
  }
}

void ChatSources::handle_chat_message(ChatMessage message) {
  {
    // The lock covers only the lookup of the id, so the consumers below run without it.
    std::lock_guard lock(seen_mutex_);
    if (!seen_ids_insert(seen_, message.id)) return;
  }
  // Reads the text before the next line moves the message away.
  if (services_.roulette_showcase) services_.roulette_showcase(message.text);
  if (services_.chat_consumer) services_.chat_consumer(std::move(message));
}

std::function<void(const HubEvent&)> ChatSources::relay_event_sink(std::uint64_t generation) {
  return [this, generation](const HubEvent& event) { chat_event_dispatch(generation, event); };
}

void ChatSources::chat_event_dispatch(std::uint64_t generation, const HubEvent& event) {
  // An event from a hub run that has been replaced or stopped ends here, before it can change the
  // state.
  if (!hub_generation_.still_current(generation)) return;
  if (const auto* note = std::get_if<HubNotification>(&event)) {
    if (note->name == "channel.chat.message") {
      auto message = build_chat_message(note->data, services_.days_since_date);
      // Asked again for each message: the hub may be running just for points while the chosen chat
      // channel is another one, and then its chat must not be passed on.
      const bool own =
          services_.config.read([](const records::Config& c) { return own_channel_id(c).has_value(); });
      if (message && own) handle_chat_message(std::move(*message));
    } else if (note->name == "channel.channel_points_custom_reward_redemption.add") {
      if (services_.handle_redemption) services_.handle_redemption(note->data);
    }
    return;
  }
  if (std::holds_alternative<HubGap>(event)) {
    // Events may have been lost in a gap, so a poll is requested in their place.
    if (services_.request_poll) services_.request_poll();
    return;
  }
  const bool online = std::holds_alternative<HubOnline>(event);
  bool changed = false;
  std::optional<std::string> say;
  {
    std::lock_guard lock(sources_mutex_);
    changed = hub_live_ != online;
    hub_live_ = online;
    if (online) {
      // Forgetting the reason on going online lets the same one be logged again after the next
      // drop; while offline a repeat stays quiet.
      server_reason_.reset();
    } else if (const auto& reason = std::get<HubDirect>(event).reason; reason && reason != server_reason_) {
      server_reason_ = reason;
      say = reason;
    }
  }
  if (say) log("info", i18n::tr("sources.server_says", {{"reason", *say}}));
  // Called after sources_mutex_ is released, because choose_chat_source takes it itself. A
  // repeated online or offline event changes nothing and starts no new decision.
  if (changed) choose_chat_source(false);
}

}  // namespace zt::chat
