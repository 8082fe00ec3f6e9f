// Where Twitch chat comes from: the maker's relay (the hub, which also brings the streamer's
// channel-points redemptions) or anonymous IRC. This decides from the settings and from what the hub
// last reported which road runs, starts and stops them, reports the chat status, and routes every
// chat message of either road, repeats dropped, to the roulette's chat command and the chat consumer.
//
// Thread rules: every member may be called from any thread. Lock order: the settings lock is taken
// and released first; then the restart lock, then the sources lock; the seen-ids lock alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "chat/irc_session.hpp"
#include "chat/message.hpp"
#include "chat/named_thread.hpp"
#include "codec/json/value.hpp"
#include "core/generation.hpp"
#include "core/seen_ids.hpp"
#include "core/unicode_text.hpp"
#include "shared/config/settings_store.hpp"

namespace zt::chat {

inline constexpr std::size_t kSeenChatIds = 4000;
// The supervision thread's turn.
inline constexpr std::chrono::seconds kSupervisionPeriod{5};

// What the hub thread hands to chat_event_dispatch.
struct HubOnline {};
struct HubDirect {
  std::optional<std::string> reason;
};
struct HubNotification {
  std::string name;
  json::Value data;
};
struct HubGap {};
using HubEvent = std::variant<HubOnline, HubDirect, HubNotification, HubGap>;

enum class ChatVia : std::uint8_t { none, hub, irc };

class Hub;
struct HubOptions;

// What the chat roads reach outside themselves. Unset seams do nothing.
struct ChatServices {
  platform::Clock& clock;
  config::SettingsStore& config;
  std::function<void(std::string_view state, std::string_view detail)> set_twitch_status{};
  std::function<void(std::string_view kind, std::string text)> log{};
  // Saves the copy, sends "config" and sets the tray's marks.
  std::function<void(const config::PendingSave&)> save_and_publish_config{};
  // The maker-service access token of the moment ("" when signed out).
  std::function<std::string()> maker_token{};
  // Whole days since a date at the start of a text (relayed follow dates).
  DaysSinceDate days_since_date{};
  // The roulette's chat command, offered every message's text first.
  std::function<void(const std::string& text)> roulette_showcase{};
  // The one chat consumer (song requests, then the voice).
  std::function<void(ChatMessage)> chat_consumer{};
  // A relayed channel-points redemption's data.
  std::function<void(const json::Value& data)> handle_redemption{};
  // The channel-points intake, restarted when redemptions move to or from the hub.
  std::function<void()> restart_points{};
  // Asks the redemption poll to run at once (the relay may have lost some).
  std::function<void()> request_poll{};
  // Starts the hub thread for the channel id under `generation`; its events come back through
  // chat_event_dispatch with it. False when this program has no hub: then it never goes up.
  std::function<bool(const std::string& channel_id, std::uint64_t generation)> start_hub{};
  // The relay itself, when `start_hub` is not set: the sources then run its threads (chat/hub).
  std::shared_ptr<const HubOptions> hub{};
  IrcEndpoint irc{};
  // Makes the IRC loop threads; empty: std::thread (tests make it fail).
  ThreadMaker make_thread{};
};

// The chat target of the settings: (needed, channel).
struct ChatTarget {
  bool needed = false;
  std::string channel;
  friend bool operator==(const ChatTarget&, const ChatTarget&) = default;
};
[[nodiscard]] ChatTarget chat_channel(const records::Config& settings);
// The broadcaster id when the chat channel is the signed-in streamer's own.
[[nodiscard]] std::optional<std::string> own_channel_id(const records::Config& settings);

class ChatSources {
 public:
  explicit ChatSources(ChatServices services);
  // Stops the supervision and the IRC loops and waits for them.
  ~ChatSources();
  ChatSources(const ChatSources&) = delete;
  ChatSources& operator=(const ChatSources&) = delete;

  // The decision and its effects; `force` restarts the roads that keep running.
  void choose_chat_source(bool force);
  // Starts the thread that decides again every 5 s (force false).
  void restart_chat_sources_later();
  // One hub event of the hub started under `generation`.
  void chat_event_dispatch(std::uint64_t generation, const HubEvent& event);
  // What a hub thread started under `generation` hands its events to.
  [[nodiscard]] std::function<void(const HubEvent&)> relay_event_sink(std::uint64_t generation);
  // The single entry of every chat message: repeats dropped, then the roulette, then the consumer.
  void handle_chat_message(ChatMessage message);
  // "sources.hub" while redemptions arrive through the hub, else nothing.
  [[nodiscard]] std::optional<std::string> chat_source_label() const;

  // The body of an IRC loop thread (exposed for tests): sessions one after another while
  // `irc_generation` holds `started`.
  void chat_reconnect_loop(const std::string& channel, std::uint64_t started);
  // A session's sink.
  void on_irc_event(const IrcEvent& event);
  // The IRC loop threads not yet joined (tests): the running one and those that ended since the
  // last start.
  [[nodiscard]] std::size_t irc_threads_kept();

  [[nodiscard]] Generation& hub_generation() { return hub_generation_; }
  // Stops the running IRC loop as a restart does (tests).
  void stop_irc() { bump_irc(); }
  [[nodiscard]] ChatVia chat_via() const;
  [[nodiscard]] std::optional<std::string> irc_channel() const;

 private:
  // Viewers' names and what the server says go to the feed without their control characters.
  void log(std::string_view kind, const std::string& text) const {
    if (services_.log) services_.log(kind, without_control_characters(text));
  }
  void start_irc(const std::string& channel);
  // Raises the IRC generation and wakes a loop waiting out its back-off. Once it returns, no older
  // loop shows a status.
  std::uint64_t bump_irc();
  // A loop's own status, shown only while `started` is still the current generation.
  void irc_status_if_current(std::uint64_t started, const IrcStatus& status);
  // The back-off wait: true when it passed with `started` still current.
  bool wait_backoff(std::chrono::seconds duration, std::uint64_t started);

  ChatServices services_;
  Generation hub_generation_;
  std::unique_ptr<Hub> hub_;
  Generation irc_generation_;

  mutable std::mutex sources_mutex_;
  std::optional<std::string> server_reason_;
  std::optional<std::string> irc_channel_;
  std::optional<std::string> hub_channel_id_;
  ChatVia chat_via_ = ChatVia::none;
  bool points_via_hub_ = false;
  bool hub_live_ = false;

  std::mutex seen_mutex_;
  SeenIds seen_{kSeenChatIds};

  std::mutex restart_mutex_;

  std::mutex irc_wait_mutex_;
  platform::Condition irc_wake_;
  // Held while the IRC generation is raised and while a loop tests it and shows its status, so that
  // a replaced loop never shows a status over the new one's.
  std::mutex irc_status_mutex_;

  // The threads this owns. An IRC loop that has ended is joined when the next one starts; the rest
  // at the end.
  struct IrcLoop {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::vector<IrcLoop> irc_threads_;
  std::thread supervision_;
  std::mutex stop_mutex_;
  platform::Condition stop_wake_;
  bool stopping_ = false;
  // The end's stop ends the supervision and every loop as the destructor does, without the joins.
  std::optional<std::stop_callback<std::function<void()>>> on_end_;
};

}  // namespace zt::chat
