// The one picture of the music that the music tab, the dock and the player page all show, and its
// publishing: the "music" state and the light "music-progress" message to the main window and the
// pages, and the page texts after a language change.
//
// Locks: the settings lock, then `player`, then `queue`, never two at once; while `queue` is held the
// page server's own locks may be taken (its keys, its client list). Nothing is held while emitting.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codec/json/value.hpp"
#include "core/refund_lines.hpp"
#include "core/result.hpp"
#include "music/state.hpp"
#include "platform/clock.hpp"
#include "shared/config/settings_store.hpp"

namespace zt::chat {
struct ChatMessage;
}

namespace zt::music {

class MusicService;

// What the music needs from the application. The callables may be empty (tests, and services that
// have not started): an empty one does nothing.
struct MusicContext {
  config::SettingsStore& settings;
  MusicState& music;
  platform::Clock& clock;
  // Sends an event with its JSON payload to the main window; a missing window is no error.
  std::function<void(std::string_view event, std::string payload)> emit_main{};
  // A line of the event feed: (kind, translated text).
  std::function<void(std::string_view kind, std::string text)> log{};
  // Marks a channel-points redemption fulfilled (true) or cancelled, refunding it (false); a refund's
  // feed line, when it has one, is told once Twitch has answered (`lines`).
  std::function<void(const RedemptionRef& redemption, bool fulfilled, std::optional<RefundLines> lines)>
      mark_redemption{};
  // Posts a text to the channel's chat on a thread of its own (chat_reply_task); returns at once.
  std::function<void(std::string text)> spawn_request_reply{};
  // The same for the answer to paid work (a song redemption's "queued" or refusal): it is never
  // dropped for a full pool. None: it goes as spawn_request_reply does.
  std::function<void(std::string text)> spawn_paid_reply{};
  // Posts a text to the channel's chat as the streamer with this client id and sign-in, which it may
  // renew in place; false (and nothing sent) when the sign-in cannot write to chat.
  std::function<Result<bool>(const std::string& client_id, records::Auth& auth, std::string_view text)>
      send_chat_message{};
  // Told how each save of the tokens send_chat_message renewed went (a failure signs the streamer
  // out at the next start).
  std::function<void(const Status& saved)> token_saved{};
  // The program's own Twitch client id, for an empty configured one.
  std::string builtin_client_id{};
  // The chat river's objection to a text, or nothing (no river, no answer, or the text is fine).
  std::function<std::optional<std::string>(const std::string& text)> river_ask{};
  // Whether a chatter passes a `Who` rule: allowed, refused, or the text of a failed look-up.
  std::function<std::expected<bool, std::string>(const records::Config& settings, const records::Who& rule,
                                                 const chat::ChatMessage& message)>
      who_allows{};
  // Page keys; null: no key can be made.
  platform::Random* random = nullptr;
  // Saves a copy of changed settings and sends it to the main window.
  std::function<void(const config::PendingSave& copy)> save_and_publish{};
  // The maker-service bearer token and the music service client.
  std::function<std::string()> maker_token{};
  std::shared_ptr<const MusicService> service{};
};

// A line of the feed. Titles, names and errors in it come from viewers and the music service: it loses
// its control characters first.
void music_log(MusicContext& context, std::string_view kind, std::string text);

// One queue item as the pages show it ("progress" null when not finite); its outside texts without
// control characters.
[[nodiscard]] json::Value queue_item_object(const QueueItem& item);

[[nodiscard]] json::Value music_state_snapshot(MusicContext& context);
// {"t":"progress", "n", "pos", "dur", "paused", "total", "playing_here"}.
[[nodiscard]] json::Value music_progress_message(MusicContext& context);
// {"t":"cmd","cmd":name} with the further keys of `fields` (an object); a seek carries "pos".
[[nodiscard]] json::Value player_command_message(std::string_view cmd,
                                                 json::Value fields = json::Value::object());

// After any change of the queue, the current track or the music settings: "music" to the main
// window, the state to every page stream, `last_page_emit`, and a wake-up of the music worker.
void emit_music_state(MusicContext& context);
// "music-progress" to the main window and the pages; no wake-up.
void emit_music_progress(MusicContext& context);
// The page texts in the current language to every page stream, while the server runs.
void push_page_strings(MusicContext& context);

}  // namespace zt::music
