// Song requests: how viewers ask (the chat command, the music reward, a donation with a link), the
// chat's "what is playing" and skip votes, the request task that resolves, checks and queues a song,
// and the program's answers in chat.
//
// Every slow step (the audience check, the request itself, each chat post) runs on the music's short
// workers; the entry points return at once. Locks: the settings (copy only), the song queue and
// `viewer_times`, never two at once and never across a network call, a log line or a chat post.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chat/message.hpp"
#include "music/snapshot.hpp"
#include "platform/clock.hpp"

namespace zt::music {

struct SongRequest {
  std::string query{};  // a link or a title
  std::string by{};     // the requester's name as the admission rules compare it
  std::string user{};   // the chatter's or redeeming user's id; empty for donations and the streamer
  std::optional<RedemptionRef> redemption{};
  RequestSource source = RequestSource::chat;
};

// The request task: resolve, ask the chat river, admit, queue, log, answer, publish. Thread body.
void music_request_task(MusicContext context, SongRequest request);
// A refused request: the log line, the chat answer, and the points back.
void music_refusal_reply(MusicContext& context, std::string_view by, RequestSource source,
                         const std::optional<RedemptionRef>& redemption, std::string_view why);
// Starts one thread running music_request_task.
void spawn_music_request(const MusicContext& context, SongRequest request);

// Counts one piece of free chat work of `kind` (kDroppedRequests, kDroppedReplies) that the full
// pool dropped; the feed gets one line per kind and window with the count.
void count_dropped(MusicContext& context, std::string_view kind);
// Posts `text` to the channel's chat on a short worker (chat_reply_task), counted as dropped when the
// pool is full. What goes out loses its control characters first.
void spawn_chat_reply(MusicContext& context, std::string text);
// The answer to paid work, on the paid bound beside the requests: never dropped for a full pool (from
// the caller's thread when the pool has no place), only at the end.
void spawn_paid_chat_reply(MusicContext& context, std::string text);

// "@" + by + ", " + text to the chat, for chat and points requests with a requester name only.
void reply_to_requester(MusicContext& context, std::string_view by, RequestSource source, std::string text);
// Posts the text to the channel's chat as the streamer (the sign-in may be renewed on the way and is
// then written back unless another sign-in replaced it meanwhile). Thread body.
void chat_reply_task(MusicContext context, std::string text);

// The voice's half of the chat consumer: a message the music did not take, and when it arrived.
using VoiceBranch = std::function<void(const chat::ChatMessage& message, platform::MonotonicTime received)>;

// Every new chat message: now-playing words, skip votes and the request command first; whatever
// the music does not take goes on to the voice.
void chat_consumer(MusicContext& context, const chat::ChatMessage& message, const VoiceBranch& voice);
// A chat "!skip" of `login`, cast while item `cast_on` was current (none: nothing was): it counts only
// while that item is still current, and the vote that completes `needed` ends it in the same hold of
// the queue lock, so a vote for a track that has just ended never skips the next one.
void skip_vote(MusicContext& context, std::string_view login, std::optional<std::uint64_t> cast_on,
               std::uint32_t needed);
// The audience check of one chat request, then the request. Thread body.
void music_follow_check_task(MusicContext context, chat::ChatMessage message, std::string query);
// A redemption of the music reward.
void music_request_from_points(MusicContext& context, std::string_view login, std::string_view user_id,
                               std::string_view user_input, std::string_view reward_id,
                               std::string_view redemption_id);
// True when the donation became a song request.
[[nodiscard]] bool music_request_from_donation(MusicContext& context, const records::Config& config,
                                               std::string_view name, double amount,
                                               std::string_view message);

inline constexpr std::size_t kViewerTimesPrune = 1000;
inline constexpr std::size_t kPointsQueryLimit = 200;

}  // namespace zt::music
